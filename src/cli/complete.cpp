// The completion protocol: the hidden "__complete" command that the shell
// scripts call, and the "completion" command that prints those scripts.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "cli/cli.hpp"
#include "cli/internal.hpp"
#include "cli/scripts.hpp"

namespace qrn::cli::detail {
namespace {

bool isFlagArg(const std::string& a) {
  // A lone "-" or "--" is not an option, while "-n" and "--n" are.
  return (a.size() >= 3 && a.starts_with("--")) || (a.size() >= 2 && a[0] == '-' && a[1] != '-');
}

Flag* flagByNameOrShort(const Command& c, const std::string& name) {
  // A single letter is tried as a shorthand first and only then as a long name, since an option
  // may have a one-letter long name.
  if (name.size() == 1) {
    for (Flag* f : AllFlags(c)) {
      if (f->shorthand == name) return f;
    }
  }
  return c.FindFlag(name);
}

void flagNameCandidates(const Flag& f, const std::string& toComplete, std::vector<std::string>& out) {
  if (f.hidden) return;
  const std::string longName = "--" + f.name;
  // A tab divides the word from its description. RunCompletionRequest cuts there when descriptions
  // are off.
  if (longName.starts_with(toComplete)) out.push_back(longName + "\t" + f.usage);
  const std::string shortName = "-" + f.shorthand;
  if (!f.shorthand.empty() && shortName.starts_with(toComplete)) out.push_back(shortName + "\t" + f.usage);
}

std::vector<std::string> requiredFlagCandidates(const Command& c, const std::string& toComplete) {
  std::vector<std::string> out;
  for (const Flag* f : c.InheritedFlags()) {
    // The changed marks come from ParseFlags, so this gives a useful answer only after the line
    // has been parsed.
    if (f->required && !f->changed) flagNameCandidates(*f, toComplete, out);
  }
  for (const Flag* f : c.LocalFlags()) {
    if (f->required && !f->changed) flagNameCandidates(*f, toComplete, out);
  }
  return out;
}

struct Outcome {
  Completion completion;
  std::string error;
};

// The option whose value is being completed, if any: the word itself
// ("--name=x", "-n=x") or the word before it ("--name", "-n"), which then
// leaves `args`. `toComplete` loses "--name=". An option that takes no value
// completes the next position instead; an unknown one is an error.
struct ValueOf {
  Flag* flag = nullptr;
  std::string error;
};
ValueOf optionBeingCompleted(const Command& c, std::vector<std::string>& args, std::string& toComplete) {
  ValueOf out;
  std::string flagName;
  bool withEqual = false;
  const std::string original = toComplete;
  if (!toComplete.empty() && toComplete[0] == '-') {
    if (const auto eq = toComplete.find('='); eq != std::string::npos) {
      flagName = toComplete.starts_with("--") ? toComplete.substr(2, eq - 2) : toComplete.substr(eq - 1, 1);
      toComplete = toComplete.substr(eq + 1);
      withEqual = true;
    }
  } else if (!args.empty() && isFlagArg(args.back()) && args.back().find('=') == std::string::npos) {
    const std::string& prev = args.back();
    flagName = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
  }
  if (flagName.empty()) return out;
  out.flag = flagByNameOrShort(c, flagName);
  if (out.flag == nullptr) {
    out.error = "Subcommand '" + c.Name() + "' does not support flag '" + flagName + "'";
    toComplete = original;
  } else if (!withEqual) {
    if (!out.flag->noOptDefVal.empty()) {
      out.flag = nullptr;  // a flag takes no value: complete the next position
    } else {
      args.pop_back();
    }
  }
  return out;
}

// Options of an exclusive group hide the others of that group once one is given.
std::vector<const Flag*> hiddenByGroups(const std::vector<Flag*>& all) {
  std::vector<const Flag*> hidden;
  for (const Flag* f : all) {
    if (!f->changed) continue;
    for (const auto& g : f->exclusiveGroups) {
      for (const Flag* other : all) {
        if (other != f && std::find(other->exclusiveGroups.begin(), other->exclusiveGroups.end(), g) !=
                              other->exclusiveGroups.end()) {
          hidden.push_back(other);
        }
      }
    }
  }
  return hidden;
}

// The names of options for a word that starts with "-": the required ones
// not given yet, else every option still on offer.
Completion optionNames(const Command& c, const std::string& toComplete) {
  Completion out;
  out.candidates = requiredFlagCandidates(c, toComplete);
  if (out.candidates.empty()) {
    const std::vector<const Flag*> hidden = hiddenByGroups(AllFlags(c));
    auto add = [&](const Flag* f) {
      const bool offered = std::find(hidden.begin(), hidden.end(), f) == hidden.end();
      if (offered && (!f->changed || f->type.find("Array") != std::string::npos)) {
        flagNameCandidates(*f, toComplete, out.candidates);
      }
    };
    for (const Flag* f : c.InheritedFlags()) add(f);
    for (const Flag* f : c.LocalFlags()) add(f);
  }
  const auto& cand = out.candidates;
  out.directive = (cand.size() == 1 && cand[0].ends_with("=")) ? DirectiveNoSpace : DirectiveNoFileComp;
  return out;
}

// A positional word, or an option's value: subcommands and required options
// at the first position, then what the command (or the option) offers.
Completion argumentsOrValue(Command& c, const Flag* flag, bool flagCompletion, const std::vector<std::string>& args,
                            const std::string& toComplete) {
  Completion out;
  out.directive = DirectiveDefault;
  auto& cand = out.candidates;
  if (flag == nullptr) {
    bool localGiven = false;
    for (const auto& f : c.localFlags.All()) localGiven = localGiven || (f->changed && f->name != "help");
    if (args.empty() && !localGiven) {
      for (const Command* ch : c.SortedChildren()) {
        if (ch->IsAvailable() || ch->isHelpCommand) {
          if (ch->Name().starts_with(toComplete)) cand.push_back(ch->Name() + "\t" + ch->short_);
          out.directive = DirectiveNoFileComp;
        }
      }
    }
    for (auto& s : requiredFlagCandidates(c, toComplete)) cand.push_back(s);
  }
  const CompletionFunc& fn = (flag != nullptr && flagCompletion) ? flag->completion : c.validArgsFunction;
  if (fn) {
    Completion more = fn(c, args, toComplete);
    cand.insert(cand.end(), more.candidates.begin(), more.candidates.end());
    out.directive = more.directive;
  }
  return out;
}

// Works out the candidates for the last word of `args`.
Outcome complete(Command& root, std::vector<std::string> args) {
  Outcome o;
  std::string toComplete = args.back();
  args.pop_back();
  std::vector<std::string> finalArgs;
  Command& c = *Find(root, args, finalArgs);
  EnsureHelpFlag(c);

  const ValueOf value = optionBeingCompleted(c, finalArgs, toComplete);
  const bool dashSeen = std::find(finalArgs.begin(), finalArgs.end(), "--") != finalArgs.end();
  Parsed parsed = ParseFlags(c, finalArgs);
  if (!parsed.error.empty()) {
    o.error = "Error while parsing flags from args [";
    for (size_t i = 0; i < finalArgs.size(); ++i) o.error += (i ? " " : "") + finalArgs[i];
    o.error += "]: " + parsed.error;
    return o;
  }
  const bool flagCompletion = !dashSeen;
  if (!value.error.empty() && flagCompletion) {
    o.error = value.error;
    return o;
  }
  if (const Flag* help = c.FindFlag("help"); help != nullptr && help->changed) {
    o.completion.directive = DirectiveNoFileComp;
    return o;
  }
  if (value.flag == nullptr && !toComplete.empty() && toComplete[0] == '-' &&
      toComplete.find('=') == std::string::npos && flagCompletion) {
    o.completion = optionNames(c, toComplete);
    return o;
  }
  for (const Command* p = &c; p != nullptr; p = p->parent) {
    if (p->completionPreRun) {
      p->completionPreRun();
      break;
    }
  }
  o.completion = argumentsOrValue(c, value.flag, flagCompletion, parsed.positional, toComplete);
  return o;
}

std::string directiveName(int d) {
  static const char* names[] = {"ShellCompDirectiveError",      "ShellCompDirectiveNoSpace",
                                "ShellCompDirectiveNoFileComp", "ShellCompDirectiveFilterFileExt",
                                "ShellCompDirectiveFilterDirs", "ShellCompDirectiveKeepOrder"};
  std::string out;
  // Each bit selects the name at its index: 6 is 2 + 4, so it gives the names at 1 and 2,
  // "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp". Zero has no bit set and gives the
  // default name.
  for (int bit = 0; bit < 6; ++bit) {
    if (d & (1 << bit)) out += (out.empty() ? "" : ", ") + std::string(names[bit]);
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

void write(const std::string& s, FILE* to) { std::fwrite(s.data(), 1, s.size(), to); }

}  // namespace

// Runs a completion request: `args` are the words after "__complete".
void RunCompletionRequest(Command& root, const std::vector<std::string>& args, bool descriptions) {
  Outcome o = complete(root, args.empty() ? std::vector<std::string>{""} : args);
  // Errors go to stderr so that stdout carries only candidates and the directive. The directive
  // line is still printed after an error.
  if (!o.error.empty()) write("[Error] " + o.error + "\n", stderr);
  std::string out;
  for (std::string cand : o.completion.candidates) {
    // "prune\tRemove old data" becomes "prune". Without a tab, find returns npos and the whole
    // text stays.
    if (!descriptions) cand = cand.substr(0, cand.find('\t'));
    // The output holds one candidate per line, so a second line of a description would be read as
    // another candidate.
    cand = cand.substr(0, cand.find('\n'));
    // Surrounding white space would reach the shell as part of the word.
    const auto isSpace = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    size_t b = 0, e = cand.size();
    while (b < e && isSpace(cand[b])) ++b;
    while (e > b && isSpace(cand[e - 1])) --e;
    out += cand.substr(b, e - b) + "\n";
  }
  // The colon line comes last and holds the directive as a number, for example ":4" when only bit
  // 2 is set.
  out += ":" + std::to_string(o.completion.directive) + "\n";
  write(out, stdout);
  std::fflush(stdout);
  write("Completion ended with directive: " + directiveName(o.completion.directive) + "\n", stderr);
}

void AddCompletionCommand(Command& root) {
  for (const auto& ch : root.Children()) {
    if (ch->Name() == "completion") return;
  }
  const std::string prog = root.Name();
  auto none = [](Command&, const std::vector<std::string>&, const std::string&) {
    return Completion{{}, DirectiveNoFileComp};
  };
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->short_ = "Generate the autocompletion script for the specified shell";
  completion->long_ = "Generate the autocompletion script for " + prog +
                      " for the specified shell.\n"
                      "See each sub-command's help for details on how to use the generated script.\n";
  completion->example = root.completionExample;
  completion->args = NoArgs();
  completion->validArgsFunction = none;

  struct Shell {
    const char* name;
    const char* howTo;
  };
  const Shell shells[] = {
      {"bash",
       "Generate the autocompletion script for the bash shell.\n\n"
       "The script needs bash 4.1 or newer and works with or without the bash-completion package.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(PROG completion bash)\n\n"
       "To load completions for every new session, write the script once:\n\n"
       "\tPROG completion bash > ~/.local/share/bash-completion/completions/PROG\n\n"
       "You will need to start a new shell for this setup to take effect.\n"},
      {"zsh",
       "Generate the autocompletion script for the zsh shell.\n\n"
       "If shell completion is not already enabled in your environment you will need\n"
       "to enable it once:\n\n"
       "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(PROG completion zsh)\n\n"
       "To load completions for every new session, put the script in a folder of $fpath:\n\n"
       "\tPROG completion zsh > \"${fpath[1]}/_PROG\"\n\n"
       "You will need to start a new shell for this setup to take effect.\n"},
      {"fish",
       "Generate the autocompletion script for the fish shell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tPROG completion fish | source\n\n"
       "To load completions for every new session, write the script once:\n\n"
       "\tPROG completion fish > ~/.config/fish/completions/PROG.fish\n\n"
       "You will need to start a new shell for this setup to take effect.\n"},
      {"powershell",
       "Generate the autocompletion script for powershell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tPROG completion powershell | Out-String | Invoke-Expression\n\n"
       "To load completions for every new session, add the output of the above command\n"
       "to your powershell profile.\n"},
  };
  for (const auto& sh : shells) {
    auto c = std::make_unique<Command>();
    c->use = sh.name;
    c->short_ = std::string("Generate the autocompletion script for ") + sh.name;
    std::string long_ = sh.howTo;
    for (size_t p; (p = long_.find("PROG")) != std::string::npos;) long_.replace(p, 4, prog);
    c->long_ = long_;
    c->args = NoArgs();
    c->validArgsFunction = none;
    auto noDesc = std::make_shared<bool>(false);
    auto f = std::make_shared<Flag>();
    f->name = "no-descriptions";
    f->usage = "disable completion descriptions";
    f->type = "bool";
    f->defValue = "false";
    f->noOptDefVal = "true";
    f->set = [noDesc](const std::string& v) { return ParseBool(v, *noDesc); };
    c->localFlags.Add(f);
    const std::string shell = sh.name;
    c->run = [shell, noDesc](Command& self, const std::vector<std::string>&) {
      write(CompletionScript(shell, self.Root()->Name(), !*noDesc), stdout);
    };
    completion->Add(std::move(c));
  }
  root.Add(std::move(completion));
}

}  // namespace qrn::cli::detail
