/*
 * Exercises a Session opened through a Store on a temporary spool directory and checks what ends
 * up on disk. Uploads come from in-memory streams, often with a marker line behind the announced
 * bytes; reading it with nextLine shows that a refused upload was taken off the stream to its last
 * byte and no further. A test that changes the settings or services has to rebuild the store
 * before they count. Audio tests plug in a converter that upper-cases its input, so converted
 * tracks can be compared as text.
 */
#include "store/session.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "store/audio_converter.h"
#include "store/store.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

using testing::exists;
using testing::isDirectory;
using testing::isLink;
using testing::messageOf;
using testing::readFile;

// What follows the announced bytes on the command stream.
std::string nextLine(InputStream& in) {
  std::string line;
  return in.readLine(line, 1024) ? line : "<end>";
}

// Members are destroyed in reverse order: the session goes before the store it registers with, and
// the spool directory outlives both.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(true); }

  // The old session goes first, because the store refuses a name that is still open. With create
  // set, an existing directory of that name is replaced; without it, the session continues. The
  // store is kept, so changed settings have no effect here.
  void reopen(bool create) {
    session_.reset();
    if (!store_) store_ = std::make_unique<Store>(settings_, services_);
    session_ = store_->openSession(waiter_, 7, "alice", "key", "s1", create);
  }
  // A new store with the changed settings or services (sessions first:
  // the store must outlive them).
  void rebuild() {
    session_.reset();
    store_.reset();
    reopen(true);
  }
  std::string track(const std::string& name) const { return session_->path() + "/" + name; }

  testing::TempDir spool_;
  testing::TempDir server_;  // files the server exports
  StoreSettings settings_ = testing::settingsFor(spool_.path());
  StoreServices services_;
  testing::FakeWaiter waiter_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, FileInAFreshSessionGoesIntoTrackOne) {
  BufferInputStream in("hello worldnext\n");
  session_->putFile("a/b/c.txt", 11, 0640, 1234567890, in);
  EXPECT_EQ(nextLine(in), "next");
  EXPECT_EQ(readFile(track("track001/a/b/c.txt")), "hello world");
  struct stat st;
  ASSERT_EQ(::stat(track("track001/a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(session_->files(), 1);
  EXPECT_EQ(session_->tracks(), 1);
  session_->close();
  EXPECT_EQ(readFile(spool_ / "alice-s1/TAVserver.info"), "sizeInKBytes=1\nfiles=1\ntracks=1\n");
}

TEST_F(SessionTest, ReopenedSessionKeepsItsCounts) {
  BufferInputStream in(std::string(3000, 'x'));
  session_->putFile("f", 3000, 0644, 0, in);
  reopen(false);
  EXPECT_FALSE(session_->isNew());
  EXPECT_EQ(session_->files(), 1);
  EXPECT_EQ(session_->tracks(), 1);
  // Sizes are stored in whole KB, rounded up, so the 3000 bytes come back as 3072. The 1024
  // written below make it 4096, which is the 4 in the info file.
  EXPECT_EQ(session_->totalBytes(), 3 * 1024);
  SessionCounts stored = store_->sessionInfo("alice", "key", "s1");
  EXPECT_EQ(stored.sizeInKBytes, 3);

  BufferInputStream more(std::string(1024, 'y'));
  session_->putFile("g", 1024, 0644, 0, more);  // a new data track: the old one is not current
  EXPECT_TRUE(exists(track("track002/g")));
  session_->close();
  EXPECT_EQ(readFile(spool_ / "alice-s1/TAVserver.info"), "sizeInKBytes=4\nfiles=2\ntracks=2\n");
}

TEST_F(SessionTest, SessionLimitRefusesTheFileAndKeepsTheStreamInStep) {
  settings_.maxMBytesPerSession = 1;
  rebuild();
  BufferInputStream first(std::string(600 * 1024, 'a'));
  session_->putFile("one", 600 * 1024, 0644, 0, first);
  BufferInputStream second(std::string(600 * 1024, 'b') + "next\n");
  // The limit is 1048576 bytes and 614400 are used; a second 614400 would make 1228800. The later
  // 409600 give 1024000 and fit.
  EXPECT_EQ(messageOf([&] { session_->putFile("two", 600 * 1024, 0644, 0, second); }), "session to big");
  EXPECT_EQ(nextLine(second), "next");
  EXPECT_FALSE(exists(track("track001/two")));
  EXPECT_EQ(session_->totalBytes(), 600 * 1024);
  // Still usable within the limit.
  BufferInputStream third(std::string(400 * 1024, 'c'));
  EXPECT_NO_THROW(session_->putFile("three", 400 * 1024, 0644, 0, third));
}

TEST_F(SessionTest, RefusedNamesStillReadTheirBytes) {
  BufferInputStream in("12345next\n");
  EXPECT_EQ(messageOf([&] { session_->putFile("a/../../b", 5, 0644, 0, in); }), "file name contains /../");
  EXPECT_EQ(nextLine(in), "next");
  // The name is checked before a data track is started, so a refusal uses up no track number.
  EXPECT_EQ(session_->tracks(), 0);
  EXPECT_EQ(messageOf([&] { session_->mkdir("..", 0755, 0); }), "file name contains /../");
  EXPECT_EQ(messageOf([&] { session_->remove("x/.."); }), "file name contains /../");
}

TEST_F(SessionTest, UploadEndingEarlyLeavesTheSessionUsable) {
  BufferInputStream in(std::string(40, 'z'));
  EXPECT_EQ(messageOf([&] { session_->putFile("short", 100, 0644, 0, in); }), "unexpected end of inStream");
  EXPECT_FALSE(session_->hasOpenFile());
  EXPECT_FALSE(exists(track("track001/short"))) << "what did arrive is no file";
  BufferInputStream next("ok");
  session_->putFile("after", 2, 0644, 0, next);
  EXPECT_EQ(readFile(track("track001/after")), "ok");
}

TEST_F(SessionTest, PutFileInPieces) {
  BufferInputStream stray("abcnext\n");
  // With no open file the piece is still read off the stream, or its bytes would be taken for the
  // next command.
  EXPECT_EQ(messageOf([&] { session_->putFileContinue(stray, 3); }), "no open file");
  EXPECT_EQ(nextLine(stray), "next");

  session_->putFileStart("dir/piece");
  BufferInputStream in("0123456789");
  session_->putFileContinue(in, 4);
  session_->putFileContinue(in, 6);
  session_->putFileContinue("!", 1);
  session_->putFileEnd(0600, 1000);
  EXPECT_FALSE(session_->hasOpenFile());
  EXPECT_EQ(readFile(track("track001/dir/piece")), "0123456789!");
  session_->putFileEnd(0600, 1000);  // nothing open: nothing happens
}

TEST_F(SessionTest, PutFileReplacesATreeOfTheSameName) {
  session_->mkdir("x/y", 0755, 1000);
  BufferInputStream in("data");
  session_->putFile("x", 4, 0644, 0, in);
  EXPECT_EQ(readFile(track("track001/x")), "data");
}

TEST_F(SessionTest, DummySizeAndContents) {
  std::string name(30, 'n');
  EXPECT_EQ(messageOf([&] { Session::checkDummyArguments(49, name); }), "error in command");
  EXPECT_NO_THROW(Session::checkDummyArguments(50, name));
  EXPECT_EQ(messageOf([&] { Session::checkDummyArguments(5000, std::string(1025, 'n')); }), "error in command");

  std::string header = Session::dummyHeader(50, name);
  EXPECT_EQ(header, "///... 50 " + name + " *");
  session_->putDummy("dummy", 50, 0644, 0, header);
  // The header is 10 + 30 + 2 = 42 characters long, so 8 zero bytes fill the file up to 50.
  EXPECT_EQ(readFile(track("track001/dummy")), header + std::string(50 - header.size(), '\0'));

  session_->putDummy("big", 200000, 0644, 0, header);
  struct stat st;
  ASSERT_EQ(::stat(track("track001/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 200000);
}

TEST_F(SessionTest, MkdirAndRemove) {
  session_->mkdir("a/b", 0755, 1111);
  struct stat st;
  ASSERT_EQ(::stat(track("track001/a/b").c_str(), &st), 0);
  // Checked before the file is put in, because a new entry would change the directory's mtime.
  EXPECT_EQ(st.st_mtime, 1111);
  BufferInputStream in("x");
  session_->putFile("a/b/f", 1, 0644, 0, in);
  session_->remove("a");
  EXPECT_FALSE(exists(track("track001/a")));
  // Removing what is not there is no error, but the directory leading to it is made.
  session_->remove("never/there");
  EXPECT_TRUE(isDirectory(track("track001/never")));

  testing::writeFile(track("track001/file"), "");
  EXPECT_EQ(messageOf([&] { session_->mkdir("file/sub", 0755, 0); }), "cannot create directory");
}

TEST_F(SessionTest, NothingIsCreatedThroughALink) {
  ::mkdir((server_ / "export").c_str(), 0755);
  session_->linkFile(server_ / "export", "ext");
  EXPECT_TRUE(isLink(track("track001/ext")));
  EXPECT_EQ(session_->links(), 1);

  BufferInputStream in("evilnext\n");
  EXPECT_EQ(messageOf([&] { session_->putFile("ext/x", 4, 0644, 0, in); }), "file name contains link");
  EXPECT_EQ(nextLine(in), "next");
  EXPECT_EQ(messageOf([&] { session_->mkdir("ext//sub", 0755, 0); }), "file name contains link");
  EXPECT_EQ(messageOf([&] { session_->linkFile("/etc", "ext/etc"); }), "file name contains link");
  EXPECT_EQ(messageOf([&] { session_->remove("ext"); }), "file name contains link");
  EXPECT_FALSE(exists(server_ / "export/x"));
  EXPECT_FALSE(exists(server_ / "export/sub"));

  // A later connection knows nothing of the link count; once the tracks
  // are read back the linked data track is current again.
  reopen(false);
  EXPECT_EQ(session_->links(), 0);
  EXPECT_EQ(session_->firstTrack(), track("track001"));
  BufferInputStream again("evil");
  // The refusal has to come from what is on disk, since the link count is 0 by now.
  EXPECT_EQ(messageOf([&] { session_->putFile("ext/x", 4, 0644, 0, again); }), "file name contains link");
  EXPECT_FALSE(exists(server_ / "export/x"));
}

TEST_F(SessionTest, LinkingAnExistingNameFails) {
  session_->mkdir("taken", 0755, 0);
  EXPECT_EQ(messageOf([&] { session_->linkFile("/etc", "taken"); }), "cannot create link");
  EXPECT_EQ(session_->links(), 0);
}

TEST_F(SessionTest, TracksGetTheirSuffixesAndInfFiles) {
  struct Case {
    const char* type;
    const char* entry;
  } cases[] = {
      {"iso", "track001.iso"}, {"IMAGE", "track002.iso"}, {"dir", "track003"}, {"xyz", "track004"},
  };
  // Types match in any case; xyz is not in the table and gets no suffix, like dir. storeTrack
  // makes a plain file even for dir.
  for (const Case& c : cases) {
    session_->newTrack(c.type, false);
    BufferInputStream in("bytes");
    session_->storeTrack(in, 5);
    EXPECT_EQ(readFile(track(c.entry)), "bytes") << c.type;
  }
  EXPECT_EQ(session_->tracks(), 4);

  session_->newTrack("iso", false);
  // The current entry becomes track005.inf and no new number is taken. The track no longer counts
  // as fresh, so storeTrack first tries to open the file and makes it when it is missing.
  EXPECT_EQ(session_->newTrack("inf", false), 5);
  BufferInputStream text("CDTEXT");
  session_->storeTrack(text, 6);
  EXPECT_EQ(readFile(track("track005.inf")), "CDTEXT");
  EXPECT_EQ(session_->tracks(), 5);
}

TEST_F(SessionTest, InfOfADataTrackKeepsTheTrackNumber) {
  session_->newTrack("dir", false);
  session_->newTrack("inf", false);
  // infName looks at the fourth character from the end: in track001 it is no dot, so .inf is
  // appended; in track001.iso it is one, and .iso is replaced.
  EXPECT_EQ(session_->currentTrack(), track("track001.inf"));
}

TEST_F(SessionTest, InfWithoutATrackChangesNothing) {
  EXPECT_EQ(session_->newTrack("inf", false), 0);
  EXPECT_EQ(session_->currentTrack(), "");
  BufferInputStream in("abcnext\n");
  EXPECT_EQ(messageOf([&] { session_->storeTrack(in, 3); }), "cannot store track");
  EXPECT_EQ(nextLine(in), "next");
}

TEST_F(SessionTest, LinkedTracksAreNeverWrittenThrough) {
  testing::writeFile(server_ / "image.iso", "IMAGE");
  session_->linkTrack(server_ / "image.iso", "iso");
  EXPECT_TRUE(isLink(track("track001.iso")));
  BufferInputStream in("moreafter\n");
  // The track is opened with O_NOFOLLOW, which fails on the link with an error other than ENOENT,
  // so storeTrack does not go on to create the file.
  EXPECT_EQ(messageOf([&] { session_->storeTrack(in, 4); }), "cannot store track");
  EXPECT_EQ(nextLine(in), "after");
  EXPECT_EQ(readFile(server_ / "image.iso"), "IMAGE");

  // A directory linked as a track is no data track to store into.
  ::mkdir((server_ / "tree").c_str(), 0755);
  session_->linkTrack(server_ / "tree", "dir");
  BufferInputStream file("x");
  session_->putFile("f", 1, 0644, 0, file);
  EXPECT_TRUE(exists(track("track003/f")));
  EXPECT_FALSE(exists(server_ / "tree/f"));
}

TEST_F(SessionTest, AudioNeedsTheConverter) {
  EXPECT_EQ(messageOf([&] { session_->newTrack("wav", false); }), "no audio CD support");
  // For mp3 the source is opened before a converter is asked for, so a missing file is reported
  // first. wav needs the converter first, to tell whether the source can be linked.
  EXPECT_EQ(messageOf([&] { session_->linkTrack(server_ / "a.mp3", "mp3"); }),
            "Cannot open track " + (server_ / "a.mp3") + " on the server");
  EXPECT_EQ(messageOf([&] { session_->linkTrack(server_ / "a.wav", "wav"); }), "no audio CD support");
  EXPECT_EQ(session_->tracks(), 0);
  EXPECT_EQ(session_->newTrack("wav", true), 1);  // a link needs no converter
  EXPECT_EQ(session_->currentTrack(), track("track001.wav"));
}

TEST_F(SessionTest, TracksAreReadInNumberOrderUntilAGap) {
  ::mkdir(track("track001").c_str(), 0700);
  testing::writeFile(track("track002.inf"), "");
  testing::writeFile(track("track002.wav"), "");
  testing::writeFile(track("track004.iso"), "");
  EXPECT_EQ(session_->firstTrack(), track("track001"));
  // track002.inf is passed over in whatever order the directory lists its entries. Number 3 is
  // missing, so the next search finds nothing, track 4 is not reached and the number stays at 2.
  EXPECT_EQ(session_->nextTrack(), track("track002.wav"));
  EXPECT_EQ(session_->nextTrack(), std::nullopt);
  EXPECT_EQ(session_->currentTrackNumber(), 2);
  EXPECT_EQ(session_->firstTrack(), track("track001"));
}

TEST_F(SessionTest, InfoFileIsRewrittenWhole) {
  BufferInputStream in("abc");
  session_->putFile("f", 3, 0644, 0, in);
  session_->close();
  session_->close();  // once only
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(spool_ / "alice-s1")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  // Neither the counts record nor the temporary file of a rewrite may remain beside the info file.
  EXPECT_EQ(names, (std::vector<std::string>{"TAVserver.info", "track001"}));
}

// Converts by upper-casing in blocks of up to 4096 bytes and writes "HDR" over
// the first bytes of the track at the end.
class UpperCaseConverter : public AudioConverter {
 public:
  // Only a pointer to the stream is kept; storeTrack drains the output before it returns, while
  // the stream still exists.
  void feed(InputStream& in, int64_t length) override {
    in_ = &in;
    remaining_ += length;
  }
  // The view points into block_ and holds until the next call. An empty one means the announced
  // input is used up, which ends the drain loops in Session.
  std::string_view nextBlock() override {
    block_.clear();
    while (remaining_ > 0 && block_.size() < 4096) {
      int c = in_->read();
      if (c < 0) throw Exception("unexpected end of inStream");
      --remaining_;
      block_ += static_cast<char>(std::toupper(c));
    }
    return block_;
  }
  void finishInput() override { finished_ = true; }
  void writeHeader(int fd) override {
    // Without finishInput there is no header, so a wrong order of calls shows in the file.
    // closeAudioTrack opens the track without O_APPEND, under which Linux would append these bytes
    // despite the offset 0.
    if (finished_) ::pwrite(fd, "HDR", 3, 0);
  }

 private:
  InputStream* in_ = nullptr;
  int64_t remaining_ = 0;
  std::string block_;
  bool finished_ = false;
};

class UpperCaseConversion : public AudioConversion {
 public:
  std::unique_ptr<AudioConverter> create(std::string_view type) override {
    types.emplace_back(type);
    return std::make_unique<UpperCaseConverter>();
  }
  bool isCdAudioWav(const std::string& path) override { return path.find("cd") != std::string::npos; }
  std::vector<std::string> types;
};

TEST_F(SessionTest, AudioTracksPassThroughTheConverter) {
  UpperCaseConversion conversion;
  services_.audio = &conversion;
  rebuild();
  session_->newTrack("MP3", false);
  BufferInputStream in("abcdefgnext\n");
  session_->storeTrack(in, 4);
  session_->storeTrack(in, 3);
  EXPECT_EQ(nextLine(in), "next");
  session_->newTrack("inf", false);  // finishes the audio track first
  // Both stores go through one converter and are appended as ABCDEFG; the header then replaces
  // ABC.
  EXPECT_EQ(readFile(track("track001.wav")), "HDRDEFG");
  EXPECT_EQ(conversion.types, (std::vector<std::string>{"mp3"}));

  testing::writeFile(server_ / "cd.wav", "CDAUDIO");
  testing::writeFile(server_ / "other.wav", "other");
  session_->linkTrack(server_ / "cd.wav", "wav");
  EXPECT_TRUE(isLink(track("track002.wav")));
  // This one is not CD audio, so it is converted into track 3 rather than linked. firstTrack
  // closes it, and only then does the header turn OTHER into HDRER.
  session_->linkTrack(server_ / "other.wav", "wav");
  session_->firstTrack();
  EXPECT_EQ(readFile(track("track003.wav")), "HDRER");
}

TEST_F(SessionTest, ConvertedTrackOverTheLimitDropsTheRestOfItsInput) {
  UpperCaseConversion conversion;
  services_.audio = &conversion;
  settings_.maxMBytesPerSession = 1;
  rebuild();
  session_->newTrack("ogg", false);
  std::string data(1024 * 1024 + 10, 'a');
  BufferInputStream in(data + "next\n");
  // Raw bytes would be refused before the track is made; converted output is measured only as it
  // comes. The 1048586 bytes give 256 full blocks, exactly 1 MB, and one of 10 bytes. Input still
  // unread when the copy fails is pulled through by discardConverterOutput.
  EXPECT_EQ(messageOf([&] { session_->storeTrack(in, static_cast<int64_t>(data.size())); }), "session to big");
  EXPECT_EQ(nextLine(in), "next");
}

}  // namespace
}  // namespace tav
