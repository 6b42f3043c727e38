// Shell completion scripts. Each asks the program itself for candidates
// ("PROG __complete <words> <current word>"), reads the directive on the last
// line and lets the shell complete file names only when the directive allows.
#include "cli/scripts.hpp"

#include <cctype>

namespace qrn::cli::detail {
namespace {

const char* kBash = R"BASH(# bash completion for PROG
# Load with: source <(PROG completion bash)

__FUNC_complete() {
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<< "$line"
    if [[ -z "$line" || "$line" == *[[:space:]] ]]; then
        words+=("")
    fi
    local cur="${words[${#words[@]}-1]}"
    local out
    out=$("${words[0]}" REQ "${words[@]:1}" 2>/dev/null) || return
    local -a lines=()
    local l
    while IFS= read -r l; do lines+=("$l"); done <<< "$out"
    local last="${lines[${#lines[@]}-1]}"
    local directive=0
    if [[ "$last" == :* ]]; then
        directive="${last#:}"
        unset 'lines[${#lines[@]}-1]'
    fi
    [[ "$directive" =~ ^[0-9]+$ ]] || directive=0
    (( directive & 1 )) && return

    # The shell replaces only what follows the last "=" or ":" of the word.
    local value="$cur"
    if [[ "$cur" == -*=* ]]; then
        value="${cur#*=}"
    fi
    local strip=""
    if [[ "$value" == *:* && "$COMP_WORDBREAKS" == *:* ]]; then
        strip="${value%"${value##*:}"}"
    fi

    if (( directive & 8 )); then
        local ext="" c
        for c in "${lines[@]}"; do ext+="${ext:+|}${c%%$'\t'*}"; done
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$value"; compgen -f -X "!*.@($ext)" -- "$value")
        return
    fi
    if (( directive & 16 )); then
        compopt -o filenames 2>/dev/null
        local sub="${lines[0]%%$'\t'*}"
        if [[ -n "$sub" ]]; then
            mapfile -t COMPREPLY < <(cd -- "$sub" 2>/dev/null && compgen -d -- "$value")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$value")
        fi
        return
    fi

    COMPREPLY=()
    local c
    for c in "${lines[@]}"; do
        c="${c%%$'\t'*}"
        [[ -z "$c" ]] && continue
        if [[ "$c" == "$value"* ]]; then
            COMPREPLY+=("${c#"$strip"}")
        fi
    done
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 32 )) && compopt -o nosort 2>/dev/null
    if (( ${#COMPREPLY[@]} == 0 )) && ! (( directive & 4 )); then
        compopt -o default 2>/dev/null
    fi
    return 0
}

complete -F __FUNC_complete PROG
)BASH";

const char* kZsh = R"ZSH(#compdef PROG
# zsh completion for PROG
# Load with: source <(PROG completion zsh)

__FUNC_complete() {
    local -a words_before lines candidates
    local current="${words[CURRENT]}"
    words_before=("${(@)words[2,CURRENT-1]}")
    local out
    out=$("${words[1]}" REQ "${(@)words_before}" "$current" 2>/dev/null) || return 1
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

compdef __FUNC_complete PROG
)ZSH";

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

std::string fill(std::string text, const std::string& prog, const std::string& request) {
  std::string func;
  for (char c : prog) func += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) text.replace(p, from.size(), to);
  };
  replaceAll("__FUNC_", "__" + func + "_");
  replaceAll("REQ", request);
  replaceAll("PROG", prog);
  return text;
}

}  // namespace

std::string CompletionScript(const std::string& shell, const std::string& prog, bool descriptions) {
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  if (shell == "bash") return fill(kBash, prog, request);
  if (shell == "zsh") return fill(kZsh, prog, request);
  if (shell == "fish") return fill(kFish, prog, request);
  return fill(kPowershell, prog, request);
}

}  // namespace qrn::cli::detail
