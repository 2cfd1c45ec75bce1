// Audio tracks of a real session: uploads and server files go through the
// real decoders and become CD-audio tracks of the session.
#include <gtest/gtest.h>

#include "audio/audio_headers.h"
#include "audio/audio_test_util.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"
#include "audio/tool_audio_conversion.h"
#include "foundation/input_stream.h"
#include "store/session.h"
#include "store/store.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

using testing::isLink;
using test::thrownMessage;
using test::readFile;

// One second of CD audio: 44100 frames of 2 channels with 2 bytes each.
constexpr int64_t kOneSecond = 176400;

// Shows where the stream stands after a track; "<end>" tells a missing line from an empty one.
std::string nextLine(InputStream& in) {
  std::string line;
  return in.readLine(line, 1024) ? line : "<end>";
}

// Members are destroyed from the last to the first, so the session and the store go before
// conversion_, to which services_ holds a plain pointer, and before the temporary directories.
class AudioSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeWav(server_ / "cd.wav", 44100, 2, 1);
    testing::makeWav(server_ / "m22.wav", 22050, 1, 1);
    testing::makeOgg(server_ / "m22.wav", server_ / "m22.ogg");
    testing::makeMp3(server_ / "cd.wav", server_ / "cd.mp3");
    services_.audio = &conversion_;
    store_ = std::make_unique<Store>(testing::settingsFor(spool_.path()), services_);
    session_ = store_->openSession(waiter_, 7, "alice", "key", "s1", true);
  }
  void TearDown() override { session_.reset(); }

  std::string track(const std::string& name) const { return session_->path() + "/" + name; }

  void expectCdAudio(const std::string& path, int64_t minimum, int64_t maximum) {
    std::string bytes = readFile(path);
    // Stops before the subtraction and the header comparison would work on a file shorter than its
    // header.
    ASSERT_GE(bytes.size(), 44u) << path;
    int64_t dataSize = static_cast<int64_t>(bytes.size()) - 44;
    EXPECT_GE(dataSize, minimum) << path;
    EXPECT_LE(dataSize, maximum) << path;
    // The expected header is built from the file's real size, so a wrong length field fails even
    // when the size is in range.
    EXPECT_EQ(bytes.substr(0, 44), cdAudioHeader(static_cast<uint32_t>(dataSize))) << path;
  }

  test::TempDir spool_;
  test::TempDir server_;
  ToolAudioConversion conversion_{testing::installedDecoders()};
  StoreServices services_;
  testing::FakeWaiter waiter_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Session> session_;
};

TEST_F(AudioSessionTest, UploadedTracksBecomeCdAudio) {
  std::string wav = readFile(server_ / "m22.wav");
  std::string ogg = readFile(server_ / "m22.ogg");
  BufferInputStream in(wav + "between\n" + ogg + "next\n");
  session_->newTrack("wav", false);
  // The upload comes in two pieces ("continue").
  session_->storeTrack(in, 10000);
  // With a 44-byte header and 44100 bytes of samples the upload has 44144 bytes, so this piece has
  // 34144. Reading one byte more or less would spoil the line "between".
  session_->storeTrack(in, static_cast<int64_t>(wav.size()) - 10000);
  EXPECT_EQ(nextLine(in), "between");
  session_->newTrack("ogg", false);
  session_->storeTrack(in, static_cast<int64_t>(ogg.size()));
  EXPECT_EQ(nextLine(in), "next");
  session_->close();
  // 22050 Hz mono holds 44100 bytes a second; twice the rate and twice the channels make it
  // 176400.
  expectCdAudio(track("track001.wav"), kOneSecond, kOneSecond);
  expectCdAudio(track("track002.wav"), kOneSecond, kOneSecond);
}

TEST_F(AudioSessionTest, ServerFilesAreLinkedOrConverted) {
  session_->linkTrack(server_ / "cd.wav", "wav");
  session_->linkTrack(server_ / "m22.wav", "WAV");
  session_->linkTrack(server_ / "cd.mp3", "mp3");
  session_->linkTrack(server_ / "m22.ogg", "ogg");
  std::vector<std::string> tracks;
  for (auto path = session_->firstTrack(); path; path = session_->nextTrack()) tracks.push_back(*path);
  EXPECT_EQ(tracks.size(), 4u);
  // cd.wav is CD audio already, so its track is a link; the other three files have to be
  // converted.
  EXPECT_TRUE(isLink(track("track001.wav")));
  EXPECT_EQ(readFile(track("track001.wav")), readFile(server_ / "cd.wav"));
  expectCdAudio(track("track002.wav"), kOneSecond, kOneSecond);
  // MP3 coding pads, so up to a tenth more is accepted: 194040 bytes.
  expectCdAudio(track("track003.wav"), kOneSecond, kOneSecond * 11 / 10);
  expectCdAudio(track("track004.wav"), kOneSecond, kOneSecond);
}

TEST_F(AudioSessionTest, EarlyDecoderEndLeavesTheSessionUsable) {
  std::string ogg = readFile(server_ / "m22.ogg");
  // Garbage of the announced size: ogg123 gives up at once.
  std::string garbage(300000, 'g');
  BufferInputStream in(garbage + "next\n" + ogg);
  session_->newTrack("ogg", false);
  EXPECT_EQ(thrownMessage([&] { session_->storeTrack(in, static_cast<int64_t>(garbage.size())); }),
            "unexpected end of converter");
  // The 300000 bytes of garbage have to be read off the stream although the decoder is gone, or
  // this line would be garbage.
  EXPECT_EQ(nextLine(in), "next");
  EXPECT_EQ(session_->tracks(), 0) << "the track that failed is gone";
  session_->newTrack("ogg", false);
  session_->storeTrack(in, static_cast<int64_t>(ogg.size()));
  session_->close();
  // The number of the failed track is free again, so the good upload becomes track001.
  expectCdAudio(track("track001.wav"), kOneSecond, kOneSecond);
}

}  // namespace
}  // namespace tav
