#!/usr/bin/env python3
"""Writes the man pages webup(1) and webup-gui(1) and the bash completion of webup from the
programs' own --help, so that none of them can say something the programs do not.

Usage: help_pages.py WEBUP WEBUP_GUI VERSION OUT_DIR
Writes OUT_DIR/webup.1, OUT_DIR/webup-gui.1 and OUT_DIR/webup.bash-completion.
"""
import re
import subprocess
import sys


def help_of(program, *args):
    result = subprocess.run([program, *args, "--help"], capture_output=True, text=True,
                            env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"})
    if result.returncode != 0:
        sys.exit(f"{program} {' '.join(args)} --help exited {result.returncode}: {result.stderr}")
    return result.stdout


def synopses(lines):
    """The usage lines at the top of a help text, one string each. "Usage: " begins the first;
    an indented line that names the program begins another; any other indented line continues
    the one before (a synopsis too long for one line)."""
    found = [re.sub(r"^Usage:\s*", "", lines[0])]
    program = found[0].split(" ", 1)[0]
    for line in lines[1:]:
        if not line.startswith(" "):
            break
        if line.split()[:1] == [program]:
            found.append(line.strip())
        else:
            found[-1] += " " + line.strip()
    return found


def parse(text):
    """A QCommandLineParser help text: usage lines, description, then "Options:" and
    "Arguments:" tables whose descriptions may wrap onto indented lines."""
    lines = text.rstrip("\n").split("\n")
    usage = synopses(lines)
    rest = 1
    while rest < len(lines) and lines[rest].startswith(" "):
        rest += 1
    description, tables, table, examples = [], {}, None, None
    for line in lines[rest:]:
        heading = re.fullmatch(r"(Options|Arguments):", line)
        if line == "Examples:":
            examples = []
        elif examples is not None:
            if line.strip():
                examples.append(line.strip())
        elif heading:
            table = tables.setdefault(heading.group(1), [])
        elif table is None:
            description.append(line)
        elif re.match(r"  \S", line):
            name, _, rest = line.strip().partition("  ")
            table.append([name.strip(), rest.strip()])
        elif line.strip() and table:
            table[-1][1] += " " + line.strip()
        elif not line.strip():
            table = None
    paragraphs = [p.replace("\n", " ").strip() for p in "\n".join(description).split("\n\n")]
    return {"usage": usage, "description": [p for p in paragraphs if p],
            "options": tables.get("Options", []), "arguments": tables.get("Arguments", []),
            "examples": examples or []}


def commands_of(top_help):
    listed = top_help.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return [re.match(r"\s+(\S+)\s+(.*)", line).groups() for line in listed.splitlines()]


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def option_term(name):
    """-o, --output <FILE> -> bold flags, italic value."""
    flags, _, value = name.partition(" <")
    term = ", ".join("\\fB" + roff(flag.strip()) + "\\fR" for flag in flags.split(","))
    return term + (" \\fI" + roff(value.rstrip(">")) + "\\fR" if value else "")


def table(rows, term):
    return "".join(f".TP\n{term(name)}\n{roff(text)}\n" for name, text in rows)


def section(title, page):
    out = [f'.SH "{title}"', "\n.br\n".join(f".B {roff(u)}" for u in page["usage"])]
    out += [f".PP\n{roff(p)}" for p in page["description"]]
    if page["options"]:
        out.append(".PP\nOptions:\n" + table(page["options"], option_term).rstrip("\n"))
    if page["arguments"]:
        out.append(".PP\nArguments:\n" +
                   table(page["arguments"], lambda n: "\\fI" + roff(n) + "\\fR").rstrip("\n"))
    if page["examples"]:
        # Each example is a command line as typed: kept as it is, one a line.
        out.append(".PP\nExamples:\n.RS\n.nf\n" + "\n".join(roff(e) for e in page["examples"]) +
                   "\n.fi\n.RE")
    return "\n".join(out) + "\n"


def header(name, version, summary):
    return (f'.TH {name.upper()} 1 "" "webup {version}" "User Commands"\n'
            f".SH NAME\n{roff(name)} \\- {roff(summary)}\n")


FILES = """.SH FILES
.TP
\\fI1.bin\\fR
The window saves the image it builds as 1.bin beside the program when the program's folder
can be written (a build folder, an unpacked archive).
Installed in a system folder such as /usr/bin, it never saves beside itself, not even when root runs it.
It saves in \\fI$XDG_DATA_HOME/webup/1.bin\\fR then (by default
\\fI~/.local/share/webup/1.bin\\fR). The tooltip of the first status panel names the file.
"""


def webup_page(webup, window, version):
    top = help_of(webup)
    commands = commands_of(top)
    # Each synopsis of the top help ends in two spaces or more and what it does.
    usage = [re.sub(r"  +.*", "", u) for u in synopses(top.split("\n\n")[0].splitlines())]
    out = header("webup", version, "pack web pages into a device's web image and send it")
    out += ".SH SYNOPSIS\n" + "".join(f".B {roff(u)}\n.br\n" for u in usage)
    out += (".SH DESCRIPTION\nwebup packs every file under a folder into one binary web image "
            "laid out for a device's memory address, and sends that image to the device over "
            "TCP in 512\\-byte blocks. Without a command it opens the window (see "
            "\\fBwebup\\-gui\\fR(1)); each command below runs without a display.\n")
    out += ".PP\nCommands:\n" + table(commands, lambda n: "\\fB" + roff(n) + "\\fR")
    pages = {name: parse(help_of(webup, name)) for name, _ in commands}
    for name, _ in commands:
        out += section(f"WEBUP {name.upper()}", pages[name])
    out += (".SH \"EXIT STATUS\"\n0 done; 1 refused or failed, with the reason on standard "
            "error; 2 bad usage.\n")
    out += FILES + ".SH \"SEE ALSO\"\n\\fBwebup\\-gui\\fR(1)\n"
    return out, commands, pages, parse(help_of(window))


def window_page(window_help, version):
    out = header("webup-gui", version, "the window of webup")
    out += f".SH SYNOPSIS\n.B webup\\-gui [options]\n.br\n.B webup [options]\n"
    out += ".SH DESCRIPTION\n" + "".join(f"{roff(p)}\n.PP\n" for p in window_help["description"])
    out += "Options:\n" + table(window_help["options"], option_term)
    return out + FILES + ".SH \"SEE ALSO\"\n\\fBwebup\\fR(1)\n"


def flags(page):
    return [f.strip() for name, _ in page["options"] for f in name.split(" <")[0].split(",")]


def choices(page):
    """Options whose value is one of a few words: --names <gbk|utf-8> (not <FILE|DIR/>, which
    names its kinds of value in capitals)."""
    found = {}
    for name, _ in page["options"]:
        value = re.search(r"<([a-z0-9-]+(?:\|[a-z0-9-]+)+)>", name)
        if value:
            for flag in name.split(" <")[0].split(","):
                found[flag.strip()] = value.group(1).replace("|", " ")
    return found


def file_values(page):
    """Options whose value names a file or a folder: <FILE>, <FILE|DIR/>, <DIR>."""
    found = {}
    for name, _ in page["options"]:
        value = re.search(r"<([^>]*)>", name)
        if value and re.search(r"\b(FILE|DIR)\b", value.group(1)):
            action = "-d" if "FILE" not in value.group(1) else "-f"
            for flag in name.split(" <")[0].split(","):
                found[flag.strip()] = action
    return found


def fault_modes(device_page):
    """The modes that --fault's help lists: "Misbehave: silent (...), split[:N] (...), ..."."""
    text = next((text for name, text in device_page["options"] if name.startswith("--fault")), "")
    modes = re.findall(r"(?:Misbehave: |\), )([a-z]+)(?=[\[: ])", text)
    if not modes:
        sys.exit("webup device --help: no fault modes found in the text of --fault")
    return " ".join(modes)


# --host offers the hosts of a --hosts FILE given earlier on the line: the first word of each
# line, '#' comments left out. Matched here rather than by compgen -W, which would expand the
# words, so nothing in the file is ever run.
HOSTS = """_webup_hosts() {
  local i file line host rest
  for ((i = 2; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --hosts) file=${COMP_WORDS[i+1]} ;;
      --hosts=*) file=${COMP_WORDS[i]#--hosts=} ;;
    esac
  done
  [[ $file == "~/"* ]] && file=$HOME/${file#"~/"}
  [[ -n $file && $file != - && -f $file && -r $file ]] || return
  while IFS= read -r line || [[ -n $line ]]; do
    read -r host rest <<<"${line%%#*}"
    [[ -n $host && $host == "$cur"* ]] && COMPREPLY+=("$host")
  done <"$file"
}
"""


def completion(commands, pages, window_help):
    names = " ".join(name for name, _ in commands)
    top = " ".join(dict.fromkeys(["-V", "--version"] + flags(window_help)))
    cases = "".join(f"    {name}) options='{' '.join(flags(page))}' ;;\n"
                    for name, page in pages.items())
    values = {}
    for page in pages.values():
        values.update(choices(page))
    value_cases = "".join(f"    {flag}) COMPREPLY=($(compgen -W '{words}' -- \"$cur\")); return ;;\n"
                          for flag, words in sorted(values.items()))
    files = {}
    for page in pages.values():
        files.update(file_values(page))
    value_cases += "".join(f"    {flag}) COMPREPLY=($(compgen {action} -- \"$cur\")); return ;;\n"
                           for flag, action in sorted(files.items()) if flag not in values)
    value_cases += ("    --fault) local list=\n"
                    "      [[ $cur == *=* ]] && list=${cur%%=*}=\n"
                    f"      COMPREPLY=($(compgen -P \"$list\" -W '{fault_modes(pages['device'])}' "
                    "-- \"${cur#\"$list\"}\")); return ;;\n"
                    "    --host) _webup_hosts; return ;;\n")
    return f"""# bash completion for webup: commands, their options and the values some options take.
# Generated from the programs' own --help; do not edit.
{HOSTS}
_webup() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}} options
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W '{names} help {top}' -- "$cur"))
    return
  fi
  case $prev in
{value_cases}  esac
  case ${{COMP_WORDS[1]}} in
{cases}    help) COMPREPLY=($(compgen -W '{names}' -- "$cur")); return ;;
    *) options='{top}' ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _webup webup
"""


def main():
    webup, window, version, out_dir = sys.argv[1:5]
    page, commands, pages, window_help = webup_page(webup, window, version)
    with open(f"{out_dir}/webup.1", "w") as f:
        f.write(page)
    with open(f"{out_dir}/webup-gui.1", "w") as f:
        f.write(window_page(window_help, version))
    with open(f"{out_dir}/webup.bash-completion", "w") as f:
        f.write(completion(commands, pages, window_help))


if __name__ == "__main__":
    main()
