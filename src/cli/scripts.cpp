// Shell completion scripts. Each asks the program itself for candidates
// ("PROG __complete <words> <current word>"), reads the directive on the last
// line and lets the shell complete file names only when the directive allows.
#include "cli/scripts.hpp"

#include <cctype>

#include "platform/platform.hpp"

namespace qrn::cli::detail {
namespace {

// Holds one completion script per shell as a template and turns the chosen one into a script for a
// given program. CompletionScript picks the template, and fill replaces three placeholders in it:
// __FUNC_ (prefix of shell functions and variables), REQ (the request word) and PROG (the
// program's name). The directive is a sum of bits shared with the program: 1 gives up, 2 adds no
// space, 4 offers no files, 8 filters by extension, 16 wants folders and 32 keeps the order. A
// change to these bits has to be made in the scripts too.
const char* kBash = R"BASH(# bash completion for PROG
# Load with: source <(PROG completion bash)
# Works with or without the bash-completion package. The words come from
# bash's own split of the line (COMP_WORDS) and reach the program without
# their shell quoting; candidates go back quoted for the line.

# Removes the shell's quoting from a word as typed ('...', "...", $'...' and
# backslashes) without expanding or running anything. Sets __FUNC_dq to the
# value and, when the word ends inside a quote, __FUNC_open to that quote
# (' " or $') and __FUNC_at to where its text starts in the word.
__FUNC_dequote() {
    local s=$1 c q="" ansi="" i=0 n=${#1}
    __FUNC_dq=""
    __FUNC_at=0
    while (( i < n )); do
        c=${s:i:1}
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=""; else __FUNC_dq+=$c; fi
        elif [[ $q == '"' ]]; then
            if [[ $c == '"' ]]; then
                q=""
            elif [[ $c == '\' && ${s:i+1:1} == [\$\`\"\\$'\n'] ]]; then
                (( ++i ))
                [[ ${s:i:1} == $'\n' ]] || __FUNC_dq+=${s:i:1}
            else
                __FUNC_dq+=$c
            fi
        elif [[ $q == "\$'" ]]; then
            if [[ $c == "'" ]]; then
                q=""
                __FUNC_ansi "$ansi"
                ansi=""
            elif [[ $c == '\' ]]; then
                ansi+=${s:i:2}
                (( ++i ))
            else
                ansi+=$c
            fi
        else
            case $c in
            \\)
                (( ++i ))
                [[ ${s:i:1} == $'\n' ]] || __FUNC_dq+=${s:i:1}
                ;;
            \'|\")
                q=$c
                __FUNC_at=$(( i + 1 ))
                ;;
            \$)
                if [[ ${s:i+1:1} == [\'\"] ]]; then
                    (( ++i ))
                    q=${s:i:1}
                    [[ $q == "'" ]] && q="\$'"
                    __FUNC_at=$(( i + 1 ))
                else
                    __FUNC_dq+=$c
                fi
                ;;
            *) __FUNC_dq+=$c ;;
            esac
        fi
        (( ++i ))
    done
    [[ $q == "\$'" ]] && __FUNC_ansi "$ansi"
    __FUNC_open=$q
}

# Appends to __FUNC_dq the value of the text of a $'...' quote.
__FUNC_ansi() {
    local s=$1 b="" t
    while [[ $s == *\\* ]]; do
        b+=${s%%\\*}
        s=${s#*\\}
        case $s in
        [\'\"?]*) b+=${s:0:1}; s=${s:1} ;;
        [0-7]*) b+='\0' ;; # printf %b wants octal escapes to start with 0
        c*) s=${s:2} ;;    # control characters (\cX) are left out
        *) b+=\\${s:0:1}; s=${s:1} ;;
        esac
    done
    printf -v t %b "$b$s"
    __FUNC_dq+=$t
}

# Quotes a text for the line: for the quote left open ($1), or with
# backslashes where no quote is open. Sets __FUNC_q.
__FUNC_quote() {
    local t=$2
    case $1 in
    "'") t=${t//\'/\'\\\'\'} ;;
    '"')
        t=${t//\\/\\\\}
        t=${t//\"/\\\"}
        t=${t//\$/\\\$}
        t=${t//\`/\\\`}
        ;;
    "\$'")
        t=${t//\\/\\\\}
        t=${t//\'/\\\'}
        ;;
    *)
        __FUNC_q=""
        [[ -z $t ]] || printf -v __FUNC_q %q "$t"
        return
        ;;
    esac
    # The shell closes the quote after a lone candidate, unless the text ends
    # in that quote character (escaped): then close it here.
    [[ $t == *"${1: -1}" ]] && t+=${1: -1}
    __FUNC_q=$t
}

# The words of the command up to the cursor as bash split them, with the
# pieces it cut at COMP_WORDBREAKS characters (such as "=" and ":") joined
# again. Sets __FUNC_words (as typed, the last one cut at the cursor) and
# __FUNC_tail (the end of the last word that the shell replaces).
__FUNC_split() {
    local i w pos=0 start ahead
    __FUNC_words=()
    __FUNC_tail=""
    for (( i = 0; i <= COMP_CWORD; i++ )); do
        w=${COMP_WORDS[i]}
        start=$pos
        while [[ ${COMP_LINE:pos:1} == [$' \t\n'] ]]; do (( ++pos )); done
        if (( i == COMP_CWORD )); then
            (( COMP_POINT > pos )) && w=${w:0:COMP_POINT-pos} || w=""
            __FUNC_tail=$w
            [[ -n $w && -z ${w//["$COMP_WORDBREAKS"]/} ]] && __FUNC_tail=""
        fi
        if [[ ${COMP_LINE:pos:${#w}} != "$w" ]]; then
            # Not where it was expected: look further on.
            ahead=${COMP_LINE:pos}
            ahead=${ahead%%"$w"*}
            pos=$(( pos + ${#ahead} ))
            start=-1
        fi
        if (( i > 0 && pos == start )); then
            __FUNC_words[${#__FUNC_words[@]}-1]+=$w
        else
            __FUNC_words+=("$w")
        fi
        pos=$(( pos + ${#w} ))
    done
}

__FUNC_complete() {
    local -a __FUNC_words args lines found
    local __FUNC_tail __FUNC_dq __FUNC_open __FUNC_at __FUNC_q
    local w c out head kept open
    COMPREPLY=()
    __FUNC_split
    for w in "${__FUNC_words[@]}"; do
        __FUNC_dequote "$w"
        args+=("$__FUNC_dq")
    done
    (( ${#args[@]} > 1 )) || return
    local program=${args[0]} cur=${args[${#args[@]}-1]}
    [[ $program == "~/"* ]] && program=$HOME/${program:2}

    # The shell replaces the text after a quote left open, or else the tail
    # of the word; what stays before it is kept.
    w=${__FUNC_words[${#__FUNC_words[@]}-1]}
    open=$__FUNC_open
    if [[ -n $open ]]; then
        head=${w:0:__FUNC_at}
    else
        head=${w:0:${#w}-${#__FUNC_tail}}
    fi
    __FUNC_dequote "$head"
    kept=$__FUNC_dq

    out=$("$program" REQ "${args[@]:1}" 2>/dev/null) || return
    mapfile -t lines <<< "$out"
    local directive=0
    if [[ ${lines[${#lines[@]}-1]} == :* ]]; then
        directive=${lines[${#lines[@]}-1]#:}
        unset 'lines[${#lines[@]}-1]'
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    (( directive & 1 )) && return

    # An option's value after "=" is completed on its own.
    local name="" value=$cur
    if [[ $cur == -*=* ]]; then
        name=${cur%%=*}=
        value=${cur#*=}
    fi

    local files=0
    if (( directive & 8 )); then
        # File names with one of the extensions, and folders.
        files=1
        local -a exts=()
        for c in "${lines[@]}"; do
            c=${c%%$'\t'*}
            [[ -n $c ]] && exts+=("$c")
        done
        while IFS= read -r c; do
            if [[ -d $c ]]; then
                found+=("$c")
                continue
            fi
            for w in "${exts[@]}"; do
                if [[ $c == *."$w" ]]; then
                    found+=("$c")
                    break
                fi
            done
        done < <(compgen -f -- "$value")
    elif (( directive & 16 )); then
        # Folders, below the one named by the first line when there is one.
        files=1
        c=${lines[0]%%$'\t'*}
        if [[ -n $c ]]; then
            mapfile -t found < <(cd -- "$c" 2>/dev/null && compgen -d -- "$value")
        else
            mapfile -t found < <(compgen -d -- "$value")
        fi
    else
        for c in "${lines[@]}"; do
            c=${c%%$'\t'*}
            [[ -n $c && $c == "$value"* ]] && found+=("$c")
        done
    fi

    for c in "${found[@]}"; do
        c=$name$c
        [[ $c == "$kept"* ]] || continue
        c=${c:${#kept}}
        if (( files )); then
            COMPREPLY+=("$c") # the shell quotes file names itself
        else
            __FUNC_quote "$open" "$c"
            COMPREPLY+=("$__FUNC_q")
        fi
    done
    if (( files )); then
        compopt -o filenames 2>/dev/null
        return 0
    fi
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 32 )) && compopt -o nosort 2>/dev/null
    if (( ${#COMPREPLY[@]} == 0 )) && ! (( directive & 4 )); then
        compopt -o default 2>/dev/null
    fi
    return 0
}

complete -F __FUNC_complete PROG
)BASH";

// The delimiter in R"ZSH( is needed because the script contains a closing parenthesis followed by
// a double quote, which would end a plain raw string. _describe splits an entry at its first
// unescaped colon, so colons in names are escaped: a name "a:b" with the description "Text" is
// passed as "a\:b:Text". An option's "--name=" is put back in front of each candidate, because the
// whole word is replaced. Extensions a and b become the pattern (*.a|*.b). Bit 32 selects an
// unsorted group with -V, and bit 2 an empty suffix with -S.
const char* kZsh = R"ZSH(#compdef PROG
# zsh completion for PROG
# Load with: source <(PROG completion zsh)
# or save as _PROG in a folder of $fpath before compinit runs.

__FUNC_complete() {
    local -a words_before lines candidates
    # The words reach the program without their shell quoting. PREFIX is the
    # current word up to the cursor, without a quote left open.
    local current="${(Q)PREFIX}"
    [[ "$compstate[quote]" == \' ]] && current="$PREFIX"
    words_before=("${(@Q)words[2,CURRENT-1]}")
    local program="${(Q)words[1]}"
    [[ "$program" == \~/* ]] && program="$HOME/${program#\~/}"
    local out
    out=$("$program" REQ "${(@)words_before}" "$current" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    local last="${lines[-1]}"
    local directive=0
    if [[ "$last" == :* ]]; then
        directive="${last#:}"
        lines=("${(@)lines[1,-2]}")
    fi
    (( directive & 1 )) && return 1

    if (( directive & 8 )); then
        local -a globs
        local c
        for c in "${(@)lines}"; do [[ -n "$c" ]] && globs+=("*.${c%%$'\t'*}"); done
        _files -g "(${(j:|:)globs})"
        return
    fi
    if (( directive & 16 )); then
        local sub="${lines[1]%%$'\t'*}"
        if [[ -n "$sub" ]]; then
            _files -/ -W "$sub"
        else
            _files -/
        fi
        return
    fi

    local prefix=""
    if [[ "$current" == -*=* ]]; then
        prefix="${current%%=*}="
    fi
    local c name desc
    for c in "${(@)lines}"; do
        [[ -z "$c" ]] && continue
        name="${c%%$'\t'*}"
        desc=""
        [[ "$c" == *$'\t'* ]] && desc="${c#*$'\t'}"
        name="${name//:/\\:}"
        if [[ -n "$desc" ]]; then
            candidates+=("${prefix}${name}:${desc}")
        else
            candidates+=("${prefix}${name}")
        fi
    done
    local -a opts
    (( directive & 2 )) && opts+=(-S '')
    if (( ${#candidates} > 0 )); then
        if (( directive & 32 )); then
            _describe -V -t values 'values' candidates "${(@)opts}"
        else
            _describe -t values 'values' candidates "${(@)opts}"
        fi
        return
    fi
    if ! (( directive & 4 )); then
        _files
    fi
}

# Autoloaded as _PROG, this file is the body of the completion function:
# complete at once (the first TAB too). Sourced, register the function.
if [[ "${funcstack[1]}" == "_PROG" ]]; then
    __FUNC_complete "$@"
else
    compdef __FUNC_complete PROG
fi
)ZSH";

// __FUNC_request leaves the directive and the candidates in global variables, since its local ones
// end with the function, and __FUNC_complete must call it before reading them. Fish replaces the
// whole word, so for "--out=fi" the prefix "--out=" is printed before each candidate. Tabs stay in
// the printed lines, because fish shows the text after a tab as the description. At the end, -e
// drops earlier completions for the program, -f turns off fish's own file names, so files appear
// only when the function asks for them, and -k keeps the program's order.
const char* kFish = R"FISH(# fish completion for PROG
# Load with: PROG completion fish | source

function __FUNC_request
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($words[1] REQ $words[2..-1] $current 2>/dev/null)
    or return
    set -l directive 0
    if string match -q -r '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    set -g __FUNC_directive $directive
    set -g __FUNC_candidates $out
end

function __FUNC_complete
    __FUNC_request
    set -l directive $__FUNC_directive
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    set -l current (commandline -ct)
    if test (math "bitand($directive, 8)") -ne 0
        for ext in $__FUNC_candidates
            __fish_complete_suffix $current .(string split -f1 \t -- $ext)
        end
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __fish_complete_directories $current
        return
    end
    set -l prefix ""
    if string match -q -r -- '^-.*=' $current
        set prefix (string replace -r -- '=.*' '=' $current)
    end
    for c in $__FUNC_candidates
        test -n "$c"; and printf '%s%s\n' $prefix $c
    end
    if test (count $__FUNC_candidates) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path $current
    end
end

complete -c PROG -e
complete -c PROG -f -k -a '(__FUNC_complete)'
)FISH";

// Cuts the line at the cursor and splits it at white space. When the current word is empty, a '""'
// argument is added, so that the last argument stands for the word being completed and not for the
// one before it. @($out) makes a single output line an array too, so that index -1 gives the last
// line and not the last character. For bits 8 and 16, and for an empty list without bit 4, the
// block returns no results of its own. The name doubles as the tooltip when there is no
// description, since CompletionResult refuses an empty one.
const char* kPowershell = R"PS(# powershell completion for PROG
# Load with: PROG completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName 'PROG' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)
    $line = $CommandAst.Extent.ToString()
    if ($line.Length -gt $CursorPosition) { $line = $line.Substring(0, $CursorPosition) }
    $words = @($line -split '\s+' | Where-Object { $_ -ne '' })
    $program = $words[0]
    $rest = @()
    if ($words.Count -gt 1) { $rest = $words[1..($words.Count - 1)] }
    if ($WordToComplete -eq '') { $rest += '""' }
    $out = & $program REQ @rest 2>$null
    if (-not $out) { return }
    $out = @($out)
    $directive = 0
    if ($out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $out = if ($out.Count -gt 1) { $out[0..($out.Count - 2)] } else { @() }
    }
    if ($directive -band 1) { return }
    if (($directive -band 8) -or ($directive -band 16) -or (($out.Count -eq 0) -and -not ($directive -band 4))) {
        return
    }
    $value = $WordToComplete
    $prefix = ''
    if ($value -match '^(-.*?=)(.*)$') { $prefix = $Matches[1]; $value = $Matches[2] }
    foreach ($c in $out) {
        if ($c -eq '') { continue }
        $parts = $c -split "`t", 2
        $name = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $name }
        if ($name -like "$value*") {
            $text = $prefix + $name
            if (-not ($directive -band 2)) { $text += ' ' }
            [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $desc)
        }
    }
}
)PS";

// Takes the template by value and edits that copy, so the constants above stay unchanged. Every
// occurrence of a placeholder is replaced, in the scripts' comments as well, so new script text
// must not use PROG, REQ or __FUNC_ for anything else.
std::string fill(std::string text, const std::string& prog, const std::string& request) {
  std::string func;
  // Shell function names get only letters, digits and underscores: "my-app" becomes "my_app", and
  // its main function "__my_app_complete". The cast is needed because isalnum is undefined for
  // negative char values.
  for (char c : prog) func += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The search goes on after the inserted text. Otherwise a program name that contains the
    // placeholder itself, such as "PROG2", would be found again and again without end.
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) text.replace(p, from.size(), to);
  };
  // The underscores around the name keep "__FUNC_" whole as a placeholder and give each program
  // its own functions, so scripts for several programs can be loaded into one shell.
  replaceAll("__FUNC_", "__" + func + "_");
  // The request word decides whether the program is asked for descriptions, so the scripts
  // themselves need no second form.
  replaceAll("REQ", request);
  // Comes after REQ, so that the program name inserted here is not searched for that placeholder.
  replaceAll("PROG", prog);
  return text;
}

}  // namespace

// Returns the finished script as text and prints nothing. A shell name other than "bash", "zsh" or
// "fish", compared exactly, gets the PowerShell script, so a caller that wants to refuse unknown
// shells has to do it first.
std::string CompletionScript(const std::string& shell, const std::string& prog, bool descriptions) {
  // Both words have to match the ones Execute compares with the first argument, or the program
  // would treat the request as an ordinary command line.
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  if (shell == "bash") return fill(kBash, prog, request);
  if (shell == "zsh") return fill(kZsh, prog, request);
  if (shell == "fish") return fill(kFish, prog, request);
  std::string script = fill(kPowershell, prog, request);
  // On Windows the program is also typed with its file's suffix (qrn.exe),
  // which PowerShell takes for another command name.
  if (const std::string suffix = platform::ExecutableSuffix(); !suffix.empty()) {
    // Searches the filled text, so PROG must already be replaced, and the wording has to match the
    // Register-ArgumentCompleter line of the template.
    const std::string one = "-CommandName '" + prog + "'";
    // With "qrn" and ".exe" the line then reads -CommandName 'qrn', 'qrn.exe', which registers the
    // same block for both names. If the text is not found, the script is returned as it is.
    if (const auto at = script.find(one); at != std::string::npos)
      script.replace(at, one.size(), one + ", '" + prog + suffix + "'");
  }
  return script;
}

}  // namespace qrn::cli::detail
