#!/usr/bin/env python3
"""Writes snav's zsh and fish completion from snav's own --help (and, for an
option whose help does not name its values, the values its parser names),
so that they know what the program built with them knows: the commands, each
command's options and arguments, the values of options that take one of a
few words, files, and the devices of the last search
($XDG_CACHE_HOME/snav/devices, see snav(1)).

usage: make_completions.py PROGRAM ZSH_OUTPUT FISH_OUTPUT
"""
import re
import sys

from snav_help import Command

# What a value or argument is, by its name in the help.
FILES = {"FILE", "PLAN"}
FOLDERS = {"DIR", "FOLDER", "DIRECTORY"}
# Which of the cached devices an argument or option takes.
DEVICES = {"DEVICE": "devices", "ADDRESS": "ips", "MAC": "macs"}
DEVICE_OPTIONS = {"--device": "ips"}


def value_kind(command, option, kind):
    """("words", [...]), ("files",), ("folders",), ("devices", which),
    ("interfaces",) or ("any",)"""
    if option in DEVICE_OPTIONS:
        return ("devices", DEVICE_OPTIONS[option])
    if option == "--adapter":
        return ("interfaces",)
    if kind in FILES:
        return ("files",)
    if kind in FOLDERS:
        return ("folders",)
    if kind in DEVICES:
        return ("devices", DEVICES[kind])
    words = command.values(option) if option else []
    return ("words", words) if words else ("any",)


def leaves(root):
    return [c for c in root.walk() if c is not root]


def flags_and_values(root):
    """Option name -> whether it takes a value; one answer for every command,
    as the completion's word counting needs."""
    takes = {}
    for command in root.walk():
        for option, kind in command.options.items():
            if takes.setdefault(option, bool(kind)) != bool(kind):
                raise SystemExit(f"{option} takes a value in one command and not in another")
    return takes


# ------------------------------------------------------------------------ zsh

def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_description(text):
    # _arguments ends an option's description at ]
    return text.replace("\\", "").replace("[", "(").replace("]", ")")


def zsh_action(kind):
    if kind[0] == "words":
        return "(" + " ".join(kind[1]) + ")"
    if kind[0] == "files":
        return "_files"
    if kind[0] == "folders":
        return "_files -/"
    if kind[0] == "devices":
        return "_snav_devices " + kind[1]
    if kind[0] == "interfaces":
        return "_net_interfaces"
    return " "


def zsh_option_specs(command, root, with_globals):
    entries = [(command, e) for e in command.option_entries]
    if with_globals:
        entries += [(root, e) for e in root.option_entries if not {"--help", "--version"} & set(e[0])]
    specs = []
    for owner, (names, kind, text) in entries:
        description = zsh_description(text)
        tail = ""
        if kind:
            tail = ":" + kind.lower().replace(":", "\\:") + ":" + zsh_action(value_kind(owner, names[-1], kind))
        if len(names) > 1:
            # -v and --verbose: one entry, each excluding the other
            specs.append(zsh_quote("(" + " ".join(names) + ")") + "{" + ",".join(names) + "}"
                         + zsh_quote(f"[{description}]{tail}"))
        else:
            repeat = "*" if names[0] == "--answer-password" else ""
            specs.append(zsh_quote(f"{repeat}{names[0]}[{description}]{tail}"))
    return specs


def zsh_argument_specs(command):
    specs = []
    for position, (name, repeats, optional) in enumerate(command.arguments, 1):
        action = zsh_action(value_kind(command, None, name))
        label = name.lower().replace(":", "\\:")
        if repeats:
            specs.append(zsh_quote(f"*:{label}:{action}"))
        else:
            specs.append(zsh_quote(f"{position}:{':' if optional else ''}{label}:{action}"))
    return specs


def zsh_function_name(command):
    return "_snav" + "".join("_" + w.replace("-", "_") for w in command.words)


def zsh_group(command, root, out):
    """A command with subcommands (also the program): the subcommand, then
    its own function with the rest of the line."""
    name = zsh_function_name(command)
    # _describe splits NAME:TEXT at the first unescaped colon
    described = [zsh_quote(f"{sub}:" + " ".join(c.description).replace(":", "\\:"))
                 for sub, c in command.subcommands.items()]
    specs = zsh_option_specs(command, root, with_globals=command is not root)
    out.append(f"{name}() {{")
    out.append("  local curcontext=$curcontext state line ret=1")
    out.append("  typeset -A opt_args")
    out.append("  local -a commands=(")
    out += [f"    {d}" for d in described]
    out.append("  )")
    out.append("  _arguments -C -s \\")
    out += [f"    {s} \\" for s in specs]
    out.append("    '1:command:->command' '*::argument:->argument' && ret=0")
    out.append("  case $state in")
    out.append("    command) _describe -t commands command commands && ret=0 ;;")
    out.append("    argument)")
    out.append("      curcontext=${curcontext%:*:*}:" + "-".join(["snav", *command.words]) + "-$words[1]:")
    out.append("      case $words[1] in")
    for sub, c in command.subcommands.items():
        out.append(f"        {sub}) {zsh_function_name(c)} && ret=0 ;;")
    out.append("      esac ;;")
    out.append("  esac")
    out.append("  return ret")
    out.append("}")
    out.append("")
    for c in command.subcommands.values():
        if c.subcommands:
            zsh_group(c, root, out)
        else:
            zsh_leaf(c, root, out)


def zsh_leaf(command, root, out):
    specs = zsh_option_specs(command, root, with_globals=True) + zsh_argument_specs(command)
    out.append(f"{zsh_function_name(command)}() {{")
    out.append("  _arguments -s -S \\")
    out += [f"    {s} \\" for s in specs[:-1]]
    out.append(f"    {specs[-1]}")
    out.append("}")
    out.append("")


ZSH_HEAD = r"""#compdef snav
# zsh completion for snav, made from snav --help when snav was built. Devices
# come from the list the last search left in $XDG_CACHE_HOME/snav/devices.

# The last word: macs (the maker's devices), devices (MACs and IP[:PORT]) or
# ips; _arguments puts compadd's options before it. Only well-formed lines
# are offered.
_snav_devices() {
  local want=${@[-1]} base=${XDG_CACHE_HOME:-} address mac protocol rest
  [[ $base == /* ]] || base=$HOME/.cache
  local file=$base/snav/devices
  local -a found
  [[ -r $file ]] || return 1
  while read -r address mac protocol rest; do
    [[ -z $rest && $address == <->.<->.<->.<->(|:<->) && $protocol == (native|onvif) ]] || continue
    case $want in
      macs|devices)
        [[ $protocol == native && $mac == [0-9A-F][0-9A-F](-[0-9A-F][0-9A-F])(#c5) ]] && found+=($mac)
        [[ $want == devices ]] && found+=($address) ;;
      ips) found+=(${address%%:*}) ;;
    esac
  done < $file
  compadd "${@[1,-2]}" -a found
}

"""


def zsh_script(root):
    out = [ZSH_HEAD]
    zsh_group(root, root, out)
    out.append('_snav "$@"')
    return "\n".join(out) + "\n"


# ----------------------------------------------------------------------- fish

def fish_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


FISH_HEAD = r"""# fish completion for snav, made from snav --help when snav was built.
# Devices come from the list the last search left in
# $XDG_CACHE_HOME/snav/devices.

# $argv[1]: macs (the maker's devices), devices (MACs and IP[:PORT]), ips.
# Only well-formed lines are offered.
function __snav_devices
    set -l base $XDG_CACHE_HOME
    string match -q '/*' -- "$base"; or set base $HOME/.cache
    set -l file $base/snav/devices
    test -r $file; or return
    set -l mac_pattern '^[0-9A-F]{2}(-[0-9A-F]{2}){5}$'
    set -l address_pattern '^\d+\.\d+\.\d+\.\d+(:\d+)?$'
    while read -l address mac protocol rest
        test -z "$rest"; or continue
        string match -qr -- $address_pattern "$address"; or continue
        contains -- "$protocol" native onvif; or continue
        switch $argv[1]
            case macs devices
                if test $protocol = native; and string match -qr -- $mac_pattern "$mac"
                    echo $mac
                end
                test $argv[1] = devices; and echo $address
            case ips
                string replace -r ':.*' '' -- $address
        end
    end <$file
end

# The command words typed so far ("param get"), and then how many arguments.
function __snav_state
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l path
    set -l count 0
    set -l skip 0
    set -l only_arguments 0
    for token in $tokens
        if test $skip = 1
            set skip 0
            continue
        end
        if test $only_arguments = 0; and test "$token" = --
            set only_arguments 1
            continue
        end
        if test $only_arguments = 0; and string match -q -- '-*' $token
            if not string match -q -- '*=*' $token; and contains -- $token $__snav_valued
                set skip 1
            end
            continue
        end
        set -l longer (string trim -- "$path $token")
        if test $count = 0; and contains -- $longer $__snav_commands
            set path $longer
        else
            set count (math $count + 1)
        end
    end
    echo $path
    echo $count
end

# True when the command typed is $argv[1] ("" for none).
function __snav_is
    test (__snav_state)[1] = "$argv[1]"
end

# True when the command is $argv[1] and the word being typed is its argument
# number $argv[2] (counting from 1); "N+" for N and after.
function __snav_argument
    set -l state (__snav_state)
    test "$state[1]" = "$argv[1]"; or return 1
    set -l at (math $state[2] + 1)
    set -l want (string replace '+' '' -- $argv[2])
    test $at -eq $want; and return 0
    string match -q '*+' -- $argv[2]; and test $at -ge $want
end

"""


def fish_value(kind):
    if kind[0] == "words":
        return ["-x", "-a", fish_quote(" ".join(kind[1]))]
    if kind[0] == "files":
        return ["-r", "-F"]
    if kind[0] == "folders":
        return ["-x", "-a", "'(__fish_complete_directories)'"]
    if kind[0] == "devices":
        return ["-x", "-a", fish_quote(f"(__snav_devices {kind[1]})")]
    if kind[0] == "interfaces":
        return ["-x", "-a", "'(__fish_print_interfaces)'"]
    return ["-x"]


def fish_option(command, option, kind, condition):
    flag = ["-l", option[2:]] if option.startswith("--") else ["-s", option[1:]]
    line = ["complete", "-c", "snav", "-n", fish_quote(condition), *flag]
    if kind:
        line += fish_value(value_kind(command, option, kind))
    texts = command.texts
    if texts.get(option):
        line += ["-d", fish_quote(texts[option])]
    return " ".join(line)


def fish_script(root):
    takes = flags_and_values(root)
    paths = [" ".join(c.words) for c in leaves(root)]
    out = [FISH_HEAD]
    out.append("set -g __snav_commands " + " ".join(fish_quote(p) for p in paths))
    out.append("set -g __snav_valued " + " ".join(sorted(o for o, v in takes.items() if v)))
    out.append("")
    out.append("complete -c snav -f")
    for option, kind in root.options.items():
        # --json and -v also after the command; --help and --version before it
        condition = "true" if option not in ("--help", "-h", "--version") else '__snav_is ""'
        out.append(fish_option(root, option, kind, condition))
    for command in root.walk():
        where = " ".join(command.words)
        for sub, c in command.subcommands.items():
            out.append(" ".join(["complete", "-c", "snav", "-n", fish_quote(f'__snav_is "{where}"'),
                                 "-a", sub, "-d", fish_quote(" ".join(c.description))]))
        if command is root:
            continue
        for option, kind in command.options.items():
            if option not in ("--help", "-h"):
                out.append(fish_option(command, option, kind, f'__snav_is "{where}"'))
        for position, (name, repeats, _) in enumerate(command.arguments, 1):
            kind = value_kind(command, None, name)
            if kind[0] == "any":
                continue
            at = f"{position}+" if repeats else str(position)
            line = ["complete", "-c", "snav", "-n", fish_quote(f'__snav_argument "{where}" {at}')]
            line += [w for w in fish_value(kind) if w not in ("-r", "-x")]
            out.append(" ".join(line))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    program, zsh_output, fish_output = sys.argv[1:4]
    root = Command(program, [], "snav")
    for path, text in ((zsh_output, zsh_script(root)), (fish_output, fish_script(root))):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
