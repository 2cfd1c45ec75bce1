/*
 * Declares tav's command line with CLI11, parses it into Options and settles which servers to use.
 * The parser writes through references into the caller's Options, so a field that no argument
 * touches keeps its default. After a good parse the command name comes from the chosen subcommand
 * and the servers from --server, else TAV_SERVER, else localhost. The addresses are checked before
 * -1 is returned, so a malformed one is a usage error and no command starts.
 */
#include "client/tav_options.h"

#include "client/connection.h"
#include "foundation/exception.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>

#ifndef TAV_VERSION
// Lets the file build without a version from outside; --version then prints "tav unknown".
#define TAV_VERSION "unknown"
#endif

namespace tav::client {

namespace {

// The names --medium accepts, compared with their case. The help text in addMedium spells them out
// again, so a change here belongs there too.
const char* const kMedia[] = {"CD-R", "CD-RW", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

// Flattens repeated options and comma-separated values into one list in the order given: "a,b:1"
// and "c" become a, b:1, c. Empty pieces, as in "a,,b", are dropped; spaces are not trimmed.
std::vector<std::string> splitServers(const std::vector<std::string>& given) {
  std::vector<std::string> servers;
  for (const std::string& item : given) {
    std::istringstream parts(item);
    for (std::string part; std::getline(parts, part, ',');)
      if (!part.empty()) servers.push_back(part);
  }
  return servers;
}

// The check runs only on a value that was given, so leaving the option out keeps medium empty.
void addMedium(CLI::App& command, Options& options) {
  command.add_option("--medium", options.medium, "the medium to write: CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kMedia), std::end(kMedia))));
}

void addFileSystem(CLI::App& command, Options& options) {
  command.add_option("--label", options.label, "the volume id of the disc (at most 32 characters)");
  // The exclamation mark makes --no-joliet the negative of the same flag, storing false. With
  // neither form, the default from Options stays.
  command.add_flag("--joliet,!--no-joliet", options.joliet, "Joliet names for Windows (on by default)");
  command.add_flag("--rock-ridge,!--no-rock-ridge", options.rockRidge,
                   "Rock Ridge names, modes and times (on by default)");
}

void addCopies(CLI::App& command, Options& options) {
  command.add_option("--copies", options.copies, "how many discs to write, in parallel on as many writers as can")
      ->check(CLI::Range(1, 99));
}

}  // namespace

int parseCommandLine(int argc, char** argv, Options& options) {
  CLI::App app{"tav writes CDs and DVDs on a TAVserver: data discs from files and folders, audio CDs, "
               "images and copies, and shows the server's writers, queues and history.",
               "tav"};
  app.set_version_flag("--version", std::string("tav ") + TAV_VERSION);
  // Without a subcommand the parse fails, so options.command is never empty when -1 is returned.
  app.require_subcommand(1);
  // Lets the shared options stand behind the subcommand as well, as in tav burn --json x.
  // Subcommands inherit the setting when they are created, so it has to come before the first
  // add_subcommand.
  app.fallthrough();
  std::vector<std::string> servers;
  // An option bound to a vector would go on taking the words behind it. Held to one value per use,
  // tav burn --server a x.txt keeps x.txt as a path.
  app.add_option("--server", servers,
                 "HOST[:PORT] of the server (default $TAV_SERVER or localhost:12411); several, comma-separated: "
                 "the job goes to the one that can start it soonest")
      ->allow_extra_args(false);
  app.add_option("--user", options.user, "log in with this account (password from $TAV_PASSWORD, "
                                         "--password-file or a prompt)");
  app.add_option("--password-file", options.passwordFile, "read the password from the first line of FILE");
  app.add_flag("--plain", options.plain, "speak the plain protocol even when the server offers TLS");
  app.add_flag("--json", options.json, "one JSON object per line and event on standard output");
  app.add_flag("-v,--verbose", options.verbose, "show the output of the server's tools too");

  CLI::App* burn = app.add_subcommand("burn", "write files and folders (or one .iso image, or audio tracks) on a disc");
  CLI::Option* burnPaths =
      burn->add_option("PATH", options.paths, "folders (their contents go to the top of the disc) and files");
  CLI::Option* burnSession =
      burn->add_option("--session", options.session, "write the session that tav read kept on the server (needs --user)");
  // Paths and a kept session rule each other out, and the callback refuses a burn with neither.
  // Neither option can be marked required, because the other one alone is enough.
  burnPaths->excludes(burnSession);
  // Runs as part of the parse, so the error it throws reaches the ParseError handler below and
  // ends as kExitUsage.
  burn->callback([burnPaths, burnSession] {
    if (burnPaths->count() == 0 && burnSession->count() == 0) throw CLI::RequiredError("PATH");
  });
  burn->add_flag("--audio", options.audio, "write an audio CD: each .wav, .mp3 or .ogg file is a track, in order");
  addCopies(*burn, options);
  addMedium(*burn, options);
  burn->add_option("--speed", options.speed, "writing speed (capped by the server)")->check(CLI::Range(1, 100));
  burn->add_flag("--verify", options.verify, "compare the disc with what was sent after writing");
  burn->add_flag("--multi", options.multi, "leave the disc open for a further session");
  burn->add_flag("--dao", options.dao, "write disc-at-once");
  burn->add_flag("--blank", options.blankFirst, "blank a rewritable disc first");
  burn->add_flag("--test", options.test, "a dummy run with the laser off");
  burn->add_flag("--offline", options.offline, "leave once a writer is reserved; the server goes on alone");
  addFileSystem(*burn, options);

  CLI::App* image = app.add_subcommand("image", "make the ISO 9660 image of files and folders into a local file");
  image->add_option("PATH", options.paths, "folders and files, as for burn")->required();
  image->add_option("-o,--output", options.output, "the image file to write")->required();
  addFileSystem(*image, options);

  CLI::App* blank = app.add_subcommand("blank", "blank a rewritable disc");
  // MODE may be left out, in which case the "fast" from Options stands.
  blank->add_option("MODE", options.blankMode, "fast (the table of contents) or all (the whole disc)")
      ->check(CLI::IsMember({"fast", "all"}));
  addMedium(*blank, options);

  CLI::App* copy = app.add_subcommand("copy", "copy a master CD from a reader onto blank discs");
  addCopies(*copy, options);
  addMedium(*copy, options);
  copy->add_option("--speed", options.speed, "writing speed (capped by the server)")->check(CLI::Range(1, 100));

  CLI::App* read = app.add_subcommand("read", "read a disc into a session kept on the server, to write it later");
  read->add_option("--session", options.session, "the name of the kept session (needs --user)")->required();
  addMedium(*read, options);

  app.add_subcommand("writers", "the server's writers: media, state, who holds them, queue");
  app.add_subcommand("status", "writers, queues, connections and the spool store");
  CLI::App* history = app.add_subcommand("history", "the discs written last");
  history->add_option("-n", options.historyRows, "how many rows (default 10)")->check(CLI::Range(1, 1000));

  CLI::App* account = app.add_subcommand("account", "accounts on the server");
  // Makes account alone a parse error, which the fixed name "account new" further down relies on.
  account->require_subcommand(1);
  CLI::App* accountNew = account->add_subcommand("new", "ask for a new account; the password comes by mail");
  accountNew->add_option("ID", options.accountId, "the account id")->required();
  accountNew->add_option("EMAIL", options.accountMail, "where the password is sent")->required();
  app.add_subcommand("passwd", "change the password of --user (the new one from $TAV_NEW_PASSWORD or a prompt)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // In CLI11 the requests for help and version are parse errors too, so their handlers must
    // stand before the general one. Here exit prints the text and gives 0.
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; its own code is dropped in favour of tav's.
    app.exit(e);
    return kExitUsage;
  }
  // Exactly one subcommand is required, so this runs once. Only direct children of app are listed,
  // so the nested new shows up as account and is renamed to the key main looks up.
  for (CLI::App* sub : app.get_subcommands()) {
    options.command = sub->get_name();
    if (options.command == "account") options.command = "account new";
  }
  options.servers = splitServers(servers);
  // Also reached when --server held nothing but commas.
  if (options.servers.empty()) {
    const char* fromEnvironment = std::getenv("TAV_SERVER");
    // An empty TAV_SERVER counts as unset. A set one is split like the option, so it may name
    // several servers too.
    options.servers = splitServers({fromEnvironment && *fromEnvironment ? fromEnvironment : "localhost"});
  }
  for (const std::string& server : options.servers) {
    try {
      // Called only for its check: the result is dropped and options keep the address as text.
      parseEndpoint(server);
    } catch (const Exception& e) {
      std::cerr << "tav: " << e.message() << std::endl;
      return kExitUsage;
    }
  }
  return -1;
}

}  // namespace tav::client
