#include "driver/command_line.h"

#include "io/text.h"

#ifndef KELDRAN_HOST
#define KELDRAN_HOST "unknown host"
#endif

namespace keldran {

CommandLine parseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool preview = false;
  bool undo = false;
  size_t at = 0;
  for (; at < words.size() && words[at].starts_with("--"); ++at) {
    const std::string& option = words[at];
    if (option == "--") {
      ++at;
      break;
    }
    if (option == "--help") {
      help = true;
    } else if (option == "--version") {
      version = true;
    } else if (option == "--preview" || option == "--dry-run") {
      preview = true;
    } else if (option == "--undo") {
      undo = true;
    } else if (option == "--html" && at + 1 < words.size()) {
      preview = true;
      line.htmlFile = words[++at];
    } else if (option.starts_with("--html=") && option.size() > 7) {
      preview = true;
      line.htmlFile = option.substr(7);
    } else if (line.badOption.empty()) {
      line.badOption = option;
    }
  }
  for (size_t i = at; i < words.size(); ++i) {
    if (i > at) line.argument += ' ';
    line.argument += words[i];
  }
  if (!line.badOption.empty()) {
    line.action = Action::badOption;
  } else if (help) {
    line.action = Action::help;
  } else if (version) {
    line.action = Action::version;
  } else if (undo && !line.htmlFile.empty()) {
    // The undo's preview has no page.
    line.action = Action::badOption;
    line.badOption = "--undo --html";
  } else if (undo) {
    line.action = preview ? Action::undoPreview : Action::undo;
  } else if (preview) {
    line.action = Action::preview;
  }
  return line;
}

std::string usageText(const Edition& edition) {
  const std::string name(edition.programName);
  return "Usage: " + name + " [--preview] [--html FILE] [directory]\n" + "       " + name +
         " --help | --version\n"
         "\n"
         "Removes inactive users from the BBS user file by the rules of KELDRAN.CTL, then\n"
         "cleans the last-read files, the off-line reader files, the caller log and the\n"
         "call-back file.\n"
         "\n"
         "Options:\n"
         "  --preview, --dry-run  read and decide as a run would, change nothing, and write\n"
         "                        a plain-text report of what a run would do\n"
         "  --html FILE, --html=FILE\n"
         "                        a preview that also writes its picture to FILE: one\n"
         "                        HTML page with every user as a mark per level and each\n"
         "                        rule's region (FILE is replaced, with mode 0600)\n"
         "  --help                show this text\n"
         "  --version             show the version and the host it was built for\n"
         "  --                    end the options; what follows is the directory\n"
         "\n"
         "Argument:\n"
         "  directory             the directory that holds KELDRAN.CTL, or that file\n"
         "                        itself; without it the control file is looked for in\n"
         "                        the current directory\n"
         "\n"
         "Exit codes:\n"
         "  0    users were purged and every following step succeeded, or none needed it\n"
         "  5    a BBS node was active (ACTIVE*.BBS), or another run was working on the\n"
         "       same BBS; nothing was changed\n"
         "  255  any failure, an unknown option, or a page that could not be written\n";
}

std::string versionText(const Edition& edition) {
  return std::string(trimLeadingBlanks(edition.banner)) + " (built for " KELDRAN_HOST ")\n";
}

std::string badOptionText(const Edition& edition, const std::string& option) {
  const std::string name(edition.programName);
  if (option == "--html" || option == "--html=") {
    return "option '--html' needs a file name; see '" + name + " --help'";
  }
  if (option == "--undo --html") {
    return "an undo's preview has no page: '--undo' and '--html' do not go together; see '" + name +
           " --help'";
  }
  return "unknown option '" + option + "'; see '" + name + " --help'";
}

}  // namespace keldran
