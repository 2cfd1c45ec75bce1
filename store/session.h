// Session is one disc being prepared: a spool directory with data tracks
// ("track%03d" directories), image and audio tracks ("track%03d.iso",
// ".wav"), their ".inf" texts and the info file with size and counts.
// Made by Store::openSession, owned by the connection that opened it and used
// only on its thread; the Store must outlive it. Uploads read all announced
// bytes, also when they fail, so the command stream stays in step; an
// upload that does not complete leaves nothing, and every change it makes
// to the counts is in the counts record before it is acknowledged.
// Everything is created and removed relative to the session directory
// without following links: links the session made are only ever read, and
// a closed file is never opened for writing again (a hard link made by
// linkDescriptor shares its inode with a file outside the spool).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/safe_dir.h"
#include "store/session_info.h"

namespace tav {

class AudioConverter;
class InputStream;
class Store;

class Session {
 public:
  // A path that does not exist becomes a new session: its directories and
  // an empty info file are created ("internal error: Cannot create
  // infofile."). Otherwise its counts record or info file is loaded
  // ("internal error: Cannot read sessionInfo."), and counts that fall
  // short of the disk are rebuilt from it. Called by Store::openSession.
  Session(Store& store, int connectionNumber, std::string name, std::string path);
  // Closes the session when that has not happened yet.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Finishes a running audio track, removes a file still open (its upload
  // never ended), rewrites the info file (when the disk refuses it, the
  // counts record stays and keeps the counts), leaves the store's table
  // and, with removeSessions, is discard() instead. A second call does
  // nothing. Never throws.
  void close();
  // Ends a session that goes at once (a temporary one, or any with
  // removeSessions): an audio track is not finished, no counts are
  // written, and the session leaves the store's table and the spool in one
  // step. A second call, or one after close, does nothing. Never throws.
  void discard();

  // ---- Data track ----
  // Names are relative to the current data track directory (a new "dir"
  // track is started when the current track is none). Every name passes
  // the ".." check ("file name contains /../"), and nothing is created or
  // removed below a symbolic link ("file name contains link").

  // Creates the file, replacing whatever has the name, and keeps it open.
  // Throws "cannot open file".
  void putFileStart(std::string_view name);
  // Appends `length` bytes to the open file. Throws "no open file" (after
  // dropping the bytes) and the copy errors; a failed piece removes the
  // whole file.
  void putFileContinue(InputStream& in, int64_t length);
  void putFileContinue(const char* buffer, size_t length);
  // Closes the open file (if any); unless mode is negative sets its
  // permission bits and its access and modification times.
  void putFileEnd(int mode, time_t time);
  // putFileStart, `size` bytes of the stream, putFileEnd. A refused file
  // still reads and drops its bytes; one over the session's limit changes
  // nothing, one that fails later is removed.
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
  // Puts the regular file open at `fd`, of `size` bytes, into the data
  // track under `name`, replacing whatever has the name: a hard link to
  // that very file where the file system allows one (its own mode and
  // times stay: the file is not the session's to change), else a copy of
  // its bytes read from the descriptor, which gets mode and time as
  // putFileEnd gives them. Either way a file and a link of the session,
  // whose bytes count as stored ones, since the spool scan finds a regular
  // file. Throws "session to big" (nothing changed), the name checks'
  // errors, "cannot create link" and the copy's errors (nothing left).
  void linkDescriptor(int fd, int64_t size, std::string_view name, int mode, time_t time);
  // Appends the first `length` bytes of the file open at `fd` (read from
  // its start, whatever its offset) to the open file. Throws "no open
  // file", "unexpected end of file" when it holds fewer, and the copy
  // errors; the open file is removed on an error.
  void appendFromDescriptor(int fd, int64_t length);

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
  // dropped) and the copy and conversion errors. On an error the track
  // loses what this call wrote (a track it started goes); an audio track
  // being continued keeps its converted output.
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

  // Size check ("session to big", nothing written; lengths of any size are
  // compared without overflow), then Store::write.
  // Throws "Session::copy: fd == -1" and the store's errors.
  void copy(const char* buffer, size_t length, int fd);
  // `remaining` bytes of the stream, gathered into chunks (128 KB, 1 MB for
  // uploads of 64 MB and more) for Store::write; a stream that offers
  // UploadSource reads them straight into the chunk.
  // Throws "session to big", "Session::copy2: fd == -1", "unexpected end of
  // inStream" and the store's errors; on any error the bytes still due are
  // read and dropped first.
  void copyFromStream(InputStream& in, int fd, int64_t remaining);

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  int connectionNumber() const { return connectionNumber_; }
  bool isNew() const { return isNew_; }
  bool hasOpenFile() const { return openFile_.valid(); }
  int files() const { return files_; }
  int tracks() const { return tracks_; }
  int links() const { return links_; }
  int64_t totalBytes() const { return totalBytes_; }
  // The counts as the info file records them.
  SessionCounts counts() const;
  const std::string& currentTrack() const { return currentTrack_; }
  int currentTrackNumber() const { return currentTrackNumber_; }

 private:
  // The directory holding a client name's last component in the data track
  // (its missing parents made) and that component ("" for the track
  // itself).
  struct Target {
    Descriptor parent;
    std::string last;
  };
  // A track file opened for appending, and what it held before.
  struct TrackFile {
    Descriptor fd;
    bool created = false;
    int64_t sizeBefore = 0;
  };

  // Reads the counts of a stored session. Runs under the store's lock.
  void load();
  bool openRecord();
  // The current data track, started (and made) when there is none. Throws
  // "cannot create directory".
  Descriptor dataTrack();
  // Checks the name (".." and links: "file name contains /../", "file
  // name contains link") and walks to its parent; an invalid parent when
  // no directory can hold it.
  Target target(std::string_view name);
  std::string trackEntry() const;
  bool trackNumberTaken(int number) const;
  TrackFile openTrackFile(bool fresh) const;
  // Gives back what a failed storeTrack wrote; a track it started goes.
  void undoStore(TrackFile& file, bool fresh);
  void dropFreshTrack();
  void checkSize(int64_t length) const;
  void closeOpenFile();
  // Removes the open file and what it counted.
  void discardOpenFile();
  // Writes the counts record when the counts changed since the last one.
  // Throws the store's record errors.
  void record();
  // record() where a failure can only be logged.
  void recordOrLog();
  void finish();
  void drainConverter(AudioConverter& converter, int fd);
  void discardConverterOutput(AudioConverter& converter);

  Store& store_;
  const int connectionNumber_;
  const std::string name_;
  const std::string path_;
  Descriptor dir_;     // the session directory
  Descriptor record_;  // the counts record, opened at the first change
  SessionCounts recorded_;
  bool isNew_ = false;
  bool closed_ = false;
  // The file of putFileStart: its descriptor, the directory that holds it
  // and its name there.
  Descriptor openFile_;
  Descriptor openFileDir_;
  std::string openFileName_;
  std::string currentTrack_;
  int currentTrackNumber_ = 0;
  // The current track's number is taken but its entry not yet made; the
  // track count before it.
  bool trackFresh_ = false;
  int tracksBefore_ = 0;
  int files_ = 0;
  int tracks_ = 0;
  int links_ = 0;
  int64_t totalBytes_ = 0;
  std::unique_ptr<AudioConverter> converter_;
};

}  // namespace tav
