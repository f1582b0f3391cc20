# Renders the man page MAN with every groff warning on; any warning fails.
#   cmake -DMAN=path -P check_man.cmake
execute_process(COMMAND groff -man -ww -z ${MAN}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff (status ${status}):\n${warnings}")
endif()
