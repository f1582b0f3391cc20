# fish completion for vesk-courier: command words, each command's flags, and
# file or directory names where a flag takes one.
complete -c vesk-courier -f
complete -c vesk-courier -n __fish_use_subcommand -a bundle -d 'write what the covenants let cross to one peer'
complete -c vesk-courier -n __fish_use_subcommand -a open -d 'unseal a bundle with your own carrier'
complete -c vesk-courier -n __fish_use_subcommand -a apply -d 'offer a bundle to a ledger daemon'

set -l bundle '__fish_seen_subcommand_from bundle'
complete -c vesk-courier -n $bundle -l carrier -x -a '(__fish_complete_directories)' -d 'carrier directory'
complete -c vesk-courier -n $bundle -l peer -x -d 'recipient Ed25519 public key, hex'
complete -c vesk-courier -n $bundle -l out -r -F -d 'bundle file to write'
complete -c vesk-courier -n $bundle -l after -x -d 'a head the recipient already has'
complete -c vesk-courier -n $bundle -l scope -x -d 'narrow further than the covenants do'
complete -c vesk-courier -n $bundle -l with-ancestry -d 'also include ancestors the covenants do not name'

set -l open '__fish_seen_subcommand_from open'
complete -c vesk-courier -n $open -l dir -x -a '(__fish_complete_directories)' -d 'your own carrier, which holds the reading key'
complete -c vesk-courier -n $open -l in -r -F -d 'the sealed bundle'
complete -c vesk-courier -n $open -l out -r -F -d 'where to write the opened bundle'

set -l apply '__fish_seen_subcommand_from apply'
complete -c vesk-courier -n $apply -l socket -r -F -d 'target daemon socket'
complete -c vesk-courier -n $apply -l in -r -F -d 'bundle file to apply'
