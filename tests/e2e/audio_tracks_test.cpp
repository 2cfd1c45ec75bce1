// Audio tracks through the daemon: WAV, MP3 and Ogg uploads and server files
// become CD-audio WAV tracks, listings show play times, and the audio types
// the configuration switches off are refused without losing the stream.
// The fixtures are made at test time with sox, lame and oggenc.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_headers.h"
#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

// Runs a daemon against audio made on the spot by sox, lame and oggenc, and checks the tracks,
// listings and refusals that come back. The helpers form a chain: fixtures go into the export
// directory, `putTrack` sends one as an upload or a linkTrack command names it there, and
// `expectCdAudio` inspects the stored result. Tests make their fixtures first, then start the
// daemon, and look at the spool after closeSession. Because tones have known lengths, expected
// sizes can be computed from `kSecond`. The last test instead watches the daemon's child processes
// through /proc.
class AudioTracks : public SessionTest {
 protected:
  // Both decoders are switched on here, before a test starts the daemon. The test of switched-off
  // types builds its own roots, so this configuration does not reach it.
  void SetUp() override {
    addAccount(root_, "alice");
    root_.setConfig({"MP3decoding on", "oggDecoding on"});
  }

  // Fixtures live in the export directory so that linkTrack and list can reach the same files by
  // their bare names.
  std::string fixture(const std::string& name) const { return root_.exportDir() + "/" + name; }

  // ASSERT_EQ needs a function returning void and leaves only this function: after a failed tool
  // the test body goes on, so the first failure reported is the one to read.
  void run(const std::string& tool, const std::vector<std::string>& args) {
    ProgramResult result = runProgram("/usr/bin/" + tool, args, root_);
    ASSERT_EQ(result.status, 0) << tool << ": " << result.output;
  }
  // A sine tone of `seconds` at the rate and channel count, 16 bits.
  void makeWav(const std::string& path, int rate, int channels, int seconds) {
    run("sox", {"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path, "synth",
                std::to_string(seconds), "sine", "440"});
  }
  void makeMp3(const std::string& wav, const std::string& mp3) { run("lame", {"--quiet", "-b", "128", wav, mp3}); }
  void makeOgg(const std::string& wav, const std::string& ogg) { run("oggenc", {"-Q", "-o", ogg, wav}); }

  // The command line announces the exact byte count, since the track follows as raw bytes on the
  // same connection.
  std::string putTrack(CommandClient& client, const std::string& type, const std::string& path) {
    std::string bytes = readFile(path);
    return uploadReply(client, "putTrack " + type + " " + std::to_string(bytes.size()), bytes);
  }

  // The track is CD audio with a header that describes the whole file.
  void expectCdAudio(const std::string& track, int64_t minData, int64_t maxData) {
    WAVHeader header = readWAVHeader(track);
    EXPECT_TRUE(isCdAudio(header)) << track;
    int64_t size = static_cast<int64_t>(readFile(track).size());
    // 44 is the length of the plain WAV header, so the header has to account for every byte after
    // it; a stale or provisional length would fail here.
    EXPECT_EQ(header.dataSize, size - 44) << track;
    EXPECT_GE(header.dataSize, minData) << track;
    EXPECT_LE(header.dataSize, maxData) << track;
    // One stereo frame of 16-bit samples takes 4 bytes, so a remainder would mean a track cut
    // inside a frame.
    EXPECT_EQ(header.dataSize % 4, 0) << track;
  }
};

// Bytes in one second of CD audio: 44100 frames * 2 channels * 2 bytes = 176400.
constexpr int64_t kSecond = 176400;

TEST_F(AudioTracks, UploadsOfEachTypeBecomeCdAudio) {
  makeWav(fixture("cd.wav"), 44100, 2, 1);
  makeWav(fixture("mono.wav"), 22050, 1, 1);
  makeMp3(fixture("cd.wav"), fixture("tone.mp3"));
  makeOgg(fixture("mono.wav"), fixture("mono.ogg"));
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  EXPECT_EQ(putTrack(client, "wav", fixture("cd.wav")), "OK file stored");
  // The type is given in capitals to show that its case does not matter. The source is 22050 Hz
  // mono, so reaching a full `kSecond` takes both resampling and a second channel.
  EXPECT_EQ(putTrack(client, "WAV", fixture("mono.wav")), "OK file stored");
  EXPECT_EQ(putTrack(client, "mp3", fixture("tone.mp3")), "OK file stored");
  EXPECT_EQ(putTrack(client, "ogg", fixture("mono.ogg")), "OK file stored");
  EXPECT_EQ(uploadReply(client, "putTrack inf 6", "title\n"), "OK file stored");
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  std::string dir = sessionDir("alice-s1");
  EXPECT_EQ(readFile(dir + "/track001.wav").size(), 44u + kSecond);
  expectCdAudio(dir + "/track001.wav", kSecond, kSecond);
  expectCdAudio(dir + "/track002.wav", kSecond, kSecond);
  // The MP3 decoder adds the encoder's padding.
  expectCdAudio(dir + "/track003.wav", kSecond, kSecond + kSecond / 10);
  expectCdAudio(dir + "/track004.wav", kSecond, kSecond);
  EXPECT_EQ(readFile(dir + "/track004.inf"), "title\n");
  // The comparison starts at "files=" because the size line before it depends on how much padding
  // the MP3 track gained. The inf upload counts neither as a file nor as a track.
  EXPECT_EQ(infoFile("alice-s1").substr(infoFile("alice-s1").find("files=")), "files=0\ntracks=4\n");
}

TEST_F(AudioTracks, AnAudioTrackMayArriveInPieces) {
  makeWav(fixture("cd.wav"), 44100, 2, 1);
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  std::string bytes = readFile(fixture("cd.wav"));
  // The file has 44 + 176400 = 176444 bytes, so the cut falls at 88222, in the middle of a 4-byte
  // frame. The pieces must therefore be joined as one byte stream, not converted separately.
  size_t half = bytes.size() / 2;
  EXPECT_EQ(uploadReply(client, "putTrack wav " + std::to_string(half), bytes.substr(0, half)), "OK file stored");
  EXPECT_EQ(uploadReply(client, "putTrack continue " + std::to_string(bytes.size() - half), bytes.substr(half)),
            "OK file stored");
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  expectCdAudio(sessionDir("alice-s1") + "/track001.wav", kSecond, kSecond);
}

TEST_F(AudioTracks, ServerFilesAreLinkedOrConverted) {
  makeWav(fixture("cd.wav"), 44100, 2, 1);
  makeWav(fixture("mono.wav"), 22050, 1, 1);
  makeMp3(fixture("cd.wav"), fixture("tone.mp3"));
  makeOgg(fixture("cd.wav"), fixture("tone.ogg"));
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  // Tracks are numbered in the order of these lines, which the checks of track001 to track004
  // below rely on.
  for (const char* line : {"linkTrack cd.wav wav", "linkTrack mono.wav wav", "linkTrack tone.mp3 mp3",
                           "linkTrack tone.ogg ogg"})
    EXPECT_EQ(client.reply(line), "OK track linked") << line;
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  std::string dir = sessionDir("alice-s1");
  EXPECT_EQ(linkTarget(dir + "/track001.wav"), fixture("cd.wav")) << "CD audio is linked unconverted";
  EXPECT_FALSE(isLink(dir + "/track002.wav"));
  expectCdAudio(dir + "/track002.wav", kSecond, kSecond);
  expectCdAudio(dir + "/track003.wav", kSecond, kSecond + kSecond / 10);
  expectCdAudio(dir + "/track004.wav", kSecond, kSecond);
}

TEST_F(AudioTracks, ListingsShowPlayTimes) {
  makeWav(fixture("long.wav"), 44100, 2, 3);
  makeMp3(fixture("long.wav"), fixture("song.MP3"));
  makeOgg(fixture("long.wav"), fixture("song.ogg"));
  writeFile(fixture("broken.wav"), "not a wave");
  writeFile(fixture("song.Mp3"), "other spelling");
  startDaemon();
  CommandClient client = enteredClient(4);
  std::vector<std::string> lines = client.command("list /");
  // The listing's order is not part of the test, so the lines are sorted, except for the closing
  // reply, which has to stay last.
  std::sort(lines.begin(), lines.end() - 1);
  std::string mp3Size = std::to_string(readFile(fixture("song.MP3")).size());
  std::string oggSize = std::to_string(readFile(fixture("song.ogg")).size());
  // An unreadable WAV still gets its type, with a play time of 0, while the mixed-case ending
  // "Mp3" gets no type at all. For long.wav the size is 44 + 3 * 176400 = 529244.
  std::vector<std::string> expected = {
      "HINT f 10 broken.wav WAV 0",
      "HINT f 14 song.Mp3",
      "HINT f " + std::to_string(44 + 3 * kSecond) + " long.wav WAV 3",
      "HINT f " + mp3Size + " song.MP3 MP3 3",
      "HINT f " + oggSize + " song.ogg OGG 3",
  };
  std::sort(expected.begin(), expected.end());
  expected.push_back("OK list done");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(client.command("stat song.ogg"), (std::vector<std::string>{"HINT f " + oggSize + " OGG 3", "OK "}));
}

TEST_F(AudioTracks, TypesTheConfigurationSwitchesOffAreRefused) {
  makeWav(fixture("cd.wav"), 44100, 2, 1);
  struct Case {
    std::vector<std::string> config;
    std::string type;
    std::string reply;
    std::string info;  // names the switch; the reply stays what clients know
  } cases[] = {
      {{"audioCDSupport off", "MP3decoding on", "oggDecoding on"}, "wav", "ERR no audio CD support",
       "INFO switch on audioCDSupport in the configuration to use WAV tracks"},
      {{"MP3decoding off", "oggDecoding on"}, "mp3", "ERR no MP3 decoding",
       "INFO switch on MP3decoding in the configuration to use MP3 tracks"},
      {{"MP3decoding on", "oggDecoding off"}, "ogg", "ERR no ogg decoding",
       "INFO switch on oggDecoding in the configuration to use Ogg Vorbis tracks"},
  };
  // Each case needs a root and daemon of its own, as the configuration is written before the
  // daemon starts. Login is spelled out because the client belongs to this local daemon.
  for (const Case& c : cases) {
    TestRoot root;
    addAccount(root, "alice");
    root.setConfig(c.config);
    // Each file holds the same WAV bytes whatever its ending, so the expected refusal depends on
    // the type asked for and not on the contents.
    writeFile(root.exportDir() + "/track." + c.type, readFile(fixture("cd.wav")));
    Daemon daemon(root);
    CommandClient client(daemon.port());
    client.enter();
    EXPECT_EQ(client.reply("setProtocol 4"), "OK ");
    EXPECT_EQ(client.reply("login alice " + std::string(kTestPassword)), "OK LOGIN completed");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    // Bytes that would end the connection if they were read as a command.
    EXPECT_EQ(upload(client, "putTrack " + c.type + " 5", "quit\n"), (std::vector<std::string>{c.info, c.reply}))
        << c.type;
    // An ordinary reply shows that the 5 refused bytes were consumed and the connection is still
    // in step.
    EXPECT_EQ(client.reply("noop"), "OK ") << c.type;
    EXPECT_EQ(client.command("linkTrack track." + c.type + " " + c.type), (std::vector<std::string>{c.info, c.reply}))
        << c.type;
    EXPECT_EQ(client.reply("closeSession"), "OK ");
    EXPECT_EQ(readFile(root.spoolDir() + "/alice-s1/TAVserver.info"), "sizeInKBytes=0\nfiles=0\ntracks=0\n");
  }
}

// Whether the decoder gives up early ("unexpected end of converter") or
// reads everything and yields nothing, the next command is read correctly.
TEST_F(AudioTracks, NoiseAsATrackLeavesTheStreamInStep) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  std::string noise(20000, '\0');
  // Fixed arithmetic gives the same noise on each run: the cast keeps the low 8 bits after the
  // shift, so i = 1 gives 324027, whose low byte is 187.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::vector<std::string> reply = upload(client, "putTrack ogg " + std::to_string(noise.size()), noise);
  EXPECT_TRUE(reply.back() == "OK file stored" || reply.back() == "ERR unexpected end of converter")
      << ::testing::PrintToString(reply);
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(uploadReply(client, "putFile after 5 644 0", "after"), "OK file stored");
}

// The daemon's child processes by their command names.
std::vector<std::string> childrenOf(pid_t parent) {
  // Numeric names in /proc are processes. A command name may itself contain parentheses, so it is
  // taken from the first "(" to the last ")". In "17 (sox) S 9 ..." these are at 3 and 7, and the
  // parent's pid starts at 7 + 4 = 11.
  std::vector<std::string> names;
  for (const std::string& entry : directoryNames("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile("/proc/" + entry + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    // After ") " come the state and the parent's pid.
    if (std::atol(stat.c_str() + close + 4) == parent) names.push_back(stat.substr(open + 1, close - open - 1));
  }
  return names;
}

// Polls every 20 ms and tests the condition before the first sleep, so a condition that already
// holds costs no wait. Only the sleeps are counted: `within(5000, ...)` makes up to 251 checks,
// and slow conditions stretch the real time.
template <class Condition>
bool within(int millis, Condition condition) {
  for (int waited = 0; !condition(); waited += 20) {
    if (waited >= millis) return false;
    ::usleep(20000);
  }
  return true;
}

TEST_F(AudioTracks, AClientThatLeavesInTheMiddleOfATrackLeavesNoDecoderBehind) {
  makeWav(fixture("long.wav"), 44100, 2, 3);
  startDaemon();
  std::string bytes = readFile(fixture("long.wav"));
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    // The whole size is announced but only half is sent, and no reply is awaited, so the decoder
    // is still waiting for input when it is looked for.
    client.sendRaw("putTrack wav " + std::to_string(bytes.size()) + "\n" + bytes.substr(0, bytes.size() / 2));
    EXPECT_TRUE(within(5000, [&] { return childrenOf(daemon().pid()) == std::vector<std::string>{"sox"}; }))
        << ::testing::PrintToString(childrenOf(daemon().pid()));
    client.abort();
  }
  EXPECT_TRUE(within(5000, [&] { return childrenOf(daemon().pid()).empty(); }))
      << ::testing::PrintToString(childrenOf(daemon().pid()));
  // The track never arrived whole: the session was closed without it.
  EXPECT_TRUE(within(5000, [&] { return !infoFile("alice-s1").empty(); }));
  // Checked only once the info file exists, as an earlier look could find no track merely because
  // the session was still being closed.
  EXPECT_FALSE(fileExists(sessionDir("alice-s1") + "/track001.wav"));
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=0\nfiles=0\ntracks=0\n");
}

}  // namespace
}  // namespace tav::e2e
