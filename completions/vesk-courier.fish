# fish completion for vesk-courier: command words, each command's flags (with
# one dash or two), and file, socket or directory names where a flag takes one.
complete -c vesk-courier -f

# The directories, and with -S the sockets too, that the word being completed
# may name: after its "=" when it has one, which fish puts back itself.
function __vesk_courier_paths
    set -l token (string replace -r -- '^-[^=]*=' '' (commandline -ct))
    for f in $token*
        if test -d $f
            echo $f/
        else if contains -- -S $argv; and test -S $f
            echo $f
        end
    end
end

complete -c vesk-courier -n __fish_use_subcommand -a bundle -d 'write what the covenants let cross to one peer'
complete -c vesk-courier -n __fish_use_subcommand -a open -d 'unseal a bundle with your own carrier'
complete -c vesk-courier -n __fish_use_subcommand -a apply -d 'offer a bundle to a ledger daemon'

set -l bundle '__fish_seen_subcommand_from bundle'
complete -c vesk-courier -n $bundle -l carrier -o carrier -x -a '(__vesk_courier_paths)' -d 'carrier directory'
complete -c vesk-courier -n $bundle -l peer -o peer -x -d 'recipient Ed25519 public key, hex'
complete -c vesk-courier -n $bundle -l out -o out -r -F -d 'bundle file to write'
complete -c vesk-courier -n $bundle -l after -o after -x -d 'a head the recipient already has'
complete -c vesk-courier -n $bundle -l scope -o scope -x -d 'narrow further than the covenants do'
complete -c vesk-courier -n $bundle -l with-ancestry -o with-ancestry -d 'also include ancestors the covenants do not name'

set -l open '__fish_seen_subcommand_from open'
complete -c vesk-courier -n $open -l dir -o dir -x -a '(__vesk_courier_paths)' -d 'your own carrier, which holds the reading key'
complete -c vesk-courier -n $open -l in -o in -r -F -d 'the sealed bundle'
complete -c vesk-courier -n $open -l out -o out -r -F -d 'where to write the opened bundle'

set -l apply '__fish_seen_subcommand_from apply'
complete -c vesk-courier -n $apply -l socket -o socket -x -a '(__vesk_courier_paths -S)' -d 'target daemon socket'
complete -c vesk-courier -n $apply -l in -o in -r -F -d 'bundle file to apply'
