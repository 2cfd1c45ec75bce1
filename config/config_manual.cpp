/*
 * Builds the groff source of the configuration manual by joining a fixed head, one entry for each
 * documented key, one for each plain setting and a fixed tail. configManualPage sets that order,
 * and appendEntry gives both kinds of entry the same layout. Text that comes from data passes
 * through groffText, while the head and tail are groff source already and carry their own escapes.
 * Every part ends with a line feed, because the next one begins with a request that must stand at
 * the start of a line.
 */
#include "config/config_manual.h"

namespace tav {

namespace {

// The @VERSION@ mark is replaced by configManualPage and must stay in this text. New prose here
// needs its backslashes and minus signs escaped by hand, since the head does not go through
// groffText.
constexpr std::string_view kHead =
    ".TH TAVSERVER.CONF 5 \"\" \"TAVserver @VERSION@\" \"File Formats\"\n"
    ".SH NAME\n"
    "TAVserver.conf \\- configuration of the TAVserver disc-writing server\n"
    ".SH SYNOPSIS\n"
    ".B /etc/TAVserver/config\n"
    ".br\n"
    ".B /etc/TAVserver/config\\-root\n"
    ".SH DESCRIPTION\n"
    "The daemon\n"
    ".BR TAVserver (8)\n"
    "reads its settings from the file\n"
    ".I config\n"
    "of its configuration directory and then from the same path with\n"
    ".I \\-root\n"
    "appended, which alone may name the user and group the daemon runs as.\n"
    "The web configuration editor rewrites\n"
    ".IR config .\n"
    "A reload (\\fBsystemctl reload tavserver\\fR, the editor's save, or the\n"
    "signal USR1) puts the file in force once no command connection is open.\n"
    ".PP\n"
    "Each line holds a key and a value. Blanks, tabs and equals signs between\n"
    "them are all the same separator; trailing blanks of the value are dropped.\n"
    "A line whose first byte is\n"
    ".B #\n"
    "is a comment (a\n"
    ".B #\n"
    "after leading blanks is not). Keys ignore letter case. A key may be set\n"
    "only once; a later line setting it again is an error and the first value\n"
    "stays. An error in one line is shown on the web pages and the rest of\n"
    "the file still applies.\n"
    ".PP\n"
    "Boolean values are\n"
    ".BR on ,\n"
    ".BR true ,\n"
    ".B 1\n"
    "or\n"
    ".BR off ,\n"
    ".BR false ,\n"
    ".BR 0 .\n"
    "Integers are decimal;\n"
    ".B on\n"
    "and\n"
    ".B off\n"
    "read as 1 and 0. Keys below \\fBdevice.\\fR\\& hold the settings of single\n"
    "writers and are made by the writer detection.\n"
    ".SH ITEMS\n"
    "Every item with its type, its default and what it does. Defaults that\n"
    "name directories and tools follow the environment the daemon starts\n"
    "with (see ENVIRONMENT); shown are those of an installed server.\n";

// Appended unchanged, so a minus sign in a file name is written "\\-" here, as in
// ssl\\-internal.pem.
constexpr std::string_view kTail =
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B CONFIGDIR\n"
    "the configuration directory (default /etc/TAVserver)\n"
    ".TP\n"
    ".B TAVserverConfig\n"
    "the configuration file; its directory becomes the configuration directory\n"
    ".TP\n"
    ".B BINDIR\n"
    "the directory of the tools and helpers (default /usr/bin)\n"
    ".TP\n"
    ".B TOOLSDIR\n"
    "the directory of the internal tool copies (default /var/TAVserver/bin)\n"
    ".TP\n"
    ".BR LOGDIR \", \" SPOOLDIR \", \" PROJECTSDIR \", \" EXPORTDIR \", \" HTTPDIR\n"
    "the defaults of logDir, spoolDir, projectsDir, exportDir and httpDir\n"
    ".SH FILES\n"
    ".TP\n"
    ".I /etc/TAVserver/config\n"
    "this file\n"
    ".TP\n"
    ".I /etc/TAVserver/config\\-root\n"
    "the user and group lines\n"
    ".TP\n"
    ".I /etc/TAVserver/password\n"
    "the password of the configuration editor (mode 0600)\n"
    ".TP\n"
    ".I /etc/TAVserver/accounts\n"
    "the accounts of the command protocol (mode 0600)\n"
    ".TP\n"
    ".IR /etc/TAVserver/greeting \", \" /etc/TAVserver/waitForCD\n"
    "the texts shown to clients at the greeting and while a writer waits for a medium\n"
    ".TP\n"
    ".I /etc/TAVserver/default_files\n"
    "files put on every image\n"
    ".TP\n"
    ".I /etc/TAVserver/ssl.pem\n"
    "the administrator's TLS key and certificate chain; without it the server\n"
    "makes its own pair,\n"
    ".I ssl\\-internal.pem\n"
    "(mode 0600)\n"
    ".SH SEE ALSO\n"
    ".BR TAVserver (8),\n"
    ".BR tav (1),\n"
    ".BR tavsim (1),\n"
    ".BR TAVverify (8)\n";

// Appends one tagged paragraph: key "user" with kind "a user name" gives the tag line
// "\\fBuser\\fR (a user name)" and the meaning on the line below. The closing full stop is added
// here, so a meaning must come without one.
void appendEntry(std::string& page, std::string_view key, std::string_view kind, std::string_view meaning) {
  // The tag line holds the key and its kind, so that the key stands at the
  // start of a line of its own however short it is.
  page += ".TP\n\\fB" + groffText(key) + "\\fR (" + groffText(kind) + ")\n" + groffText(meaning) + ".\n";
}

}  // namespace

const std::vector<PlainSettingDoc>& plainSettingDocs() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid. The page prints the entries in the order of this list; nothing sorts them. The wording
  // of the second column matters to the manual's test, which chooses a trial value by whether it
  // starts with "Integer" or ends with " name".
  static const std::vector<PlainSettingDoc> kDocs = {
      {"eMailOnError", "an address", "receives a mail when writing a disc fails"},
      {"group", "a group name", "the group the daemon runs as; read from the root file only"},
      {"homeDir", "a directory", "HOME for the tools the daemon runs"},
      {"imageOnTheFly", "Boolean, default on", "images are written while they are made instead of into a file first"},
      {"laser", "Boolean, default on", "kept for older files; nothing else reads it"},
      {"logRequests", "Boolean", "raises logLevel to at least 3"},
      {"logSubProcess", "Boolean", "raises logLevel to at least 5"},
      {"logVerbose", "Boolean", "raises logLevel to at least 4"},
      {"maxCopies", "Integer, default 10", "copies of one job at most"},
      {"organization", "a text, default unknown", "the organization shown on the pages"},
      {"removeSessions", "Boolean, default off", "sessions are removed once written"},
      {"statusPortNo", "Integer, default 0", "a second port that sends browsers on to the status page; 0 for none"},
      {"user", "a user name", "the user the daemon runs as; read from the root file only"},
      {"waitForCD", "Integer, default 10", "minutes a reserved writer waits for a medium"},
  };
  return kDocs;
}

std::string groffText(std::string_view text) {
  std::string out;
  // "\\&" prints nothing but keeps the "." or "'" from being the first byte of the line. It is set
  // before the loop so that its own backslash is not escaped. Checking the first byte is enough,
  // because line feeds become blanks below and no later byte can start a line. The test for empty
  // comes first since front() needs a byte.
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      // "\\e" prints a backslash; a bare one would start an escape together with the byte after
      // it.
      out += "\\e";
    } else if (c == '-') {
      // A plain "-" may be set as a hyphen, which would spoil options such as "-q" when they are
      // copied from the page.
      out += "\\-";
    } else if (c == '\n') {
      // A line feed would end the tag line early and could turn the following word into a request.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string configManualPage(const std::vector<KeyDoc>& items, std::string_view version) {
  std::string page(kHead);
  // 9 is the length of "@VERSION@". If the mark were missing from the head, find would give npos
  // and replace would throw std::out_of_range.
  page.replace(page.find("@VERSION@"), 9, groffText(version));
  for (const KeyDoc& item : items) {
    // Without the word "empty" the tag line would end in "default: )". The default is escaped in
    // appendEntry as part of the kind, so "-q" is shown as "\\-q".
    std::string shown = item.defaultText.empty() ? "empty" : item.defaultText;
    appendEntry(page, item.key, item.type + ", default: " + shown, item.meaning);
  }
  page += ".SH OTHER SETTINGS\n"
          "Keys of the file that are not items of the editor.\n";
  for (const PlainSettingDoc& plain : plainSettingDocs()) appendEntry(page, plain.key, plain.value, plain.meaning);
  page += kTail;
  return page;
}

}  // namespace tav
