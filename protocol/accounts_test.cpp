/*
 * Checks the password functions against fixed values and Accounts against a real file in a
 * temporary directory. Most tests compare the whole file text after a change, so damage to a
 * neighbouring entry shows as well. Error cases compare the exact message, which thrownMessage
 * takes from the exception.
 */
#include "protocol/accounts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "foundation/exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"

namespace tav {
namespace {

using test::readFile;
using test::TempDir;
using test::thrownMessage;
using test::writeFile;

// The members build on each other in this order. The accounts file itself does not exist until a
// test adds an entry or writes it.
class AccountsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_ / "accounts";
  Accounts accounts_{path_};
};

// The fixed results pin down method and salt: if either changed, stored accounts would stop
// matching. An empty password is encrypted like any other.
TEST(EncryptPassword, IsTheTraditionalCryptWithoutItsSalt) {
  EXPECT_EQ(encryptPassword("Secret12"), "AOh2Stod2lo");
  EXPECT_EQ(encryptPassword(""), "6vBUKx51QO6");
  EXPECT_EQ(encryptPassword("abcdefghXYZ"), encryptPassword("abcdefgh")) << "eight characters count";
}

TEST(MakeAccountPassword, GivesEightCapitalLetters) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string password = makeAccountPassword();
    ASSERT_EQ(password.size(), 8u);
    for (char c : password) ASSERT_TRUE(c >= 'A' && c <= 'Z') << password;
    seen.insert(password);
  }
  // With 26 to the power of 8 possible passwords a repeat among 50 is hardly to be expected; the
  // margin keeps chance from failing the test.
  EXPECT_GT(seen.size(), 45u);
}

TEST_F(AccountsTest, TheFirstAddCreatesTheFileAndEntriesAreFoundById) {
  accounts_.add("alice", "AOh2Stod2lo", "");
  accounts_.add("bob", "xxxxxxxxxxx", "bob@example.org");
  // An empty third field still leaves its colon at the end of the line.
  EXPECT_EQ(readFile(path_), "alice:AOh2Stod2lo:\nbob:xxxxxxxxxxx:bob@example.org\n");
  struct stat status;
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::optional<AccountEntry> bob = accounts_.getByID("bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->password, "xxxxxxxxxxx");
  EXPECT_EQ(bob->extra, "bob@example.org");
  // "bo" is only the beginning of a stored id; the whole field has to match.
  EXPECT_FALSE(accounts_.getByID("bo"));
  EXPECT_FALSE(accounts_.getByID("carol"));
}

TEST_F(AccountsTest, AnExistingIdIsRefusedAndTheFileStaysAsItWas) {
  accounts_.add("alice", "AOh2Stod2lo", "");
  EXPECT_EQ(thrownMessage([&] { accounts_.add("alice", "other", "x"); }), "ID already in use.");
  EXPECT_EQ(readFile(path_), "alice:AOh2Stod2lo:\n");
}

TEST_F(AccountsTest, ColonsAndLineFeedsCannotMakeAnotherEntry) {
  accounts_.add("a:b", "pw", "x\nroot:forged:");
  // The line feed in the address would otherwise begin an entry for root; masked, everything stays
  // on one line.
  EXPECT_EQ(readFile(path_), "a_b:pw:x_root_forged_\n");
  // The lookup masks its id too, so both spellings find the same entry.
  EXPECT_TRUE(accounts_.getByID("a:b"));
  EXPECT_TRUE(accounts_.getByID("a_b"));
  EXPECT_FALSE(accounts_.getByID("root"));
}

TEST_F(AccountsTest, CheckTellsUnknownUsersFromWrongPasswords) {
  accounts_.add("alice", "AOh2Stod2lo", "");
  EXPECT_NO_THROW(accounts_.check("alice", "AOh2Stod2lo"));
  EXPECT_EQ(thrownMessage([&] { accounts_.check("alice", "AOh2Stod2lX"); }), "Invalid password.");
  EXPECT_EQ(thrownMessage([&] { accounts_.check("bob", "AOh2Stod2lo"); }), "Unknown user.");
}

TEST_F(AccountsTest, AMissingFileCannotBeRead) {
  EXPECT_EQ(thrownMessage([&] { accounts_.getByID("alice"); }), "Cannot open " + path_ + ".");
  // This message comes from rewrite and has no full stop, unlike the one from getByID.
  EXPECT_EQ(thrownMessage([&] { accounts_.remove("alice"); }), "Cannot open " + path_);
}

TEST_F(AccountsTest, ChangePasswordKeepsTheThirdFieldAndReplacesTheFileWhole) {
  // bobby begins like bob and must keep its password.
  writeFile(path_, "alice:old:\nbob:old:bob@example.org\nbobby:keep:\n", 0600);
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  accounts_.changePassword("bob", "new");
  EXPECT_EQ(readFile(path_), "alice:old:\nbob:new:bob@example.org\nbobby:keep:\n");
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // Writing in place would keep the inode number; a different one shows that the file was
  // exchanged.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file was renamed into place";
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST_F(AccountsTest, ChangePasswordOfAnUnknownIdChangesNothing) {
  writeFile(path_, "alice:old:\n", 0600);
  EXPECT_NO_THROW(accounts_.changePassword("bob", "new"));
  EXPECT_EQ(readFile(path_), "alice:old:\n");
}

TEST_F(AccountsTest, RemoveTakesOnlyWholeEntriesOfThatId) {
  // "bob:" also occurs inside xbob's line and as alice's password, and neither may go. All three
  // entries of bob must, including the last one, which has no line feed.
  writeFile(path_, "xbob:1:\nbob:2:\nalice:bob:\nbob:3:mail\nbobby:4:\nbob:5:", 0600);
  accounts_.remove("bob");
  EXPECT_EQ(readFile(path_), "xbob:1:\nalice:bob:\nbobby:4:\n");
}

}  // namespace
}  // namespace tav
