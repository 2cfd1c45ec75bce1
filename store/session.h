// Session is one disc being prepared: a spool directory with data tracks
// ("track%03d" directories), image and audio tracks ("track%03d.iso",
// ".wav"), their ".inf" texts and the info file with size and counts.
// Made by Store::openSession, owned by the connection that opened it and used
// only on its thread; the Store must outlive it. Uploads read all announced
// bytes, also when they fail, so the command stream stays in step.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/session_info.h"

namespace tav {

class AudioConverter;
class InputStream;
class Store;

class Session {
 public:
  // A path that does not exist becomes a new session: its directories and
  // an empty info file are created ("internal error: Cannot create
  // infofile."). Otherwise its info file is loaded ("internal error:
  // Cannot read sessionInfo."). Called by Store::openSession.
  Session(Store& store, int connectionNumber, std::string name, std::string path);
  // Closes the session when that has not happened yet.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Finishes a running audio track and the open file, rewrites the info
  // file, leaves the store's table and, with removeSessions, deletes the
  // directory. A second call does nothing. Throws only the store's
  // removal error.
  void close();

  // ---- Data track ----
  // Names are relative to the current data track directory (a new "dir"
  // track is started when the current track is none). Every name passes
  // the ".." check ("file name contains /../"), and nothing is created or
  // removed below a symbolic link ("file name contains link").

  // Creates the file, replacing whatever has the name, and keeps it open.
  // Throws "cannot open file".
  void putFileStart(std::string_view name);
  // Appends `length` bytes to the open file. Throws "no open file" (after
  // dropping the bytes) and the copy errors.
  void putFileContinue(InputStream& in, int64_t length);
  void putFileContinue(const char* buffer, size_t length);
  // Closes the open file (if any); unless mode is negative sets its
  // permission bits and its access and modification times.
  void putFileEnd(int mode, time_t time);
  // putFileStart, `size` bytes of the stream, putFileEnd. A refused file
  // still reads and drops its bytes.
  void putFile(std::string_view name, int64_t size, int mode, time_t time, InputStream& in);
  // A placeholder of `size` bytes: the header text, then zero bytes.
  void putDummy(std::string_view name, int64_t size, int mode, time_t time, std::string_view header);
  // Creates the directory (and its parents, mode 0700; the mode argument is
  // not applied) and sets its times. Throws "cannot create directory".
  void mkdir(std::string_view path, int mode, time_t time);
  // Deletes the file or tree at the path; nothing there is no error.
  void remove(std::string_view path);
  // Makes `name` a symbolic link to `source`, a path on the server.
  // Throws "cannot create link".
  void linkFile(const std::string& source, std::string_view name);

  // The size the putDummy command demands: at least the name's length plus
  // 20, and a name of at most 1024 bytes. Throws "error in command".
  static void checkDummyArguments(int64_t size, std::string_view name);
  // "///... " + size + " " + encodedName + " *".
  static std::string dummyHeader(int64_t size, std::string_view encodedName);

  // ---- Tracks ----

  // Starts the next track of the type ("image"/"iso" give ".iso",
  // "wav"/"mp3"/"ogg" ".wav", others none) and returns its number; "inf"
  // instead makes the current track's ".inf" file current. An audio type
  // starts its converter unless `link` is set ("no audio CD support" when
  // the store has no audio conversion).
  int newTrack(std::string_view type, bool link);
  // Appends `length` bytes of the stream to the current track, through the
  // converter of an audio track. Throws "cannot store track" (bytes
  // dropped) and the copy and conversion errors.
  void storeTrack(InputStream& in, int64_t length);
  // Makes a track of a file on the server: a symbolic link for types that
  // need no conversion (and CD-audio WAV), otherwise the converted bytes.
  // Throws "Cannot open track %s on the server", "cannot store track".
  void linkTrack(const std::string& source, std::string_view type);
  // Finishes the current audio track: the rest of the output, then the
  // final header. Without one it only logs.
  void closeAudioTrack();
  // The tracks in number order for writing; nothing after the last one
  // (a missing number ends the list).
  std::optional<std::string> firstTrack();
  std::optional<std::string> nextTrack();

  // ---- Byte transfer, also used by the audio side ----

  // Size check ("session to big", nothing written), then Store::write.
  // Throws "Session::copy: fd == -1" and the store's errors.
  void copy(const char* buffer, size_t length, int fd);
  // `remaining` bytes of the stream, gathered into chunks of at most 256 KB
  // for Store::write.
  // Throws "session to big", "Session::copy2: fd == -1", "unexpected end of
  // inStream" and the store's errors; on any error the bytes still due are
  // read and dropped first.
  void copyFromStream(InputStream& in, int fd, int64_t remaining);

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  int connectionNumber() const { return connectionNumber_; }
  bool isNew() const { return isNew_; }
  bool hasOpenFile() const { return openFd_ >= 0; }
  int files() const { return files_; }
  int tracks() const { return tracks_; }
  int links() const { return links_; }
  int64_t totalBytes() const { return totalBytes_; }
  // The counts as the info file records them.
  SessionCounts counts() const;
  const std::string& currentTrack() const { return currentTrack_; }
  int currentTrackNumber() const { return currentTrackNumber_; }

 private:
  // The directory of the data track, started when needed, after checking
  // the client's name against ".." and links below it.
  std::string dataTrackPath(std::string_view name);
  void checkNoLink(const std::string& trackDir, std::string_view name) const;
  void checkSize(int64_t length) const;
  void closeOpenFile();
  void finish();
  void drainConverter(AudioConverter& converter, int fd);
  void discardConverterOutput(AudioConverter& converter);

  Store& store_;
  const int connectionNumber_;
  const std::string name_;
  const std::string path_;
  bool isNew_ = false;
  bool closed_ = false;
  int openFd_ = -1;
  std::string openFilePath_;
  std::string currentTrack_;
  int currentTrackNumber_ = 0;
  int files_ = 0;
  int tracks_ = 0;
  int links_ = 0;
  int64_t totalBytes_ = 0;
  std::unique_ptr<AudioConverter> converter_;
};

}  // namespace tav
