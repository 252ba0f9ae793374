// zarvo-keychain import-git-credentials, run as a program on git's
// credentials files in a scratch home, checked through zarvo-askpass: what is
// imported must be what the responder answers with.
#include "tests/Support/RunProgram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::ProgramResult;

class ImportGitCredentialsTest : public ::testing::Test {
protected:
    ProgramResult tool(const std::vector<std::string>& arguments, const std::string& input = {}) const
    {
        return testsupport::runProgram(testsupport::builtProgram("zarvo-keychain"), arguments, environment(), input);
    }

    std::string answer(const std::string& prompt) const
    {
        return testsupport::runProgram(testsupport::builtProgram("zarvo-askpass"), {prompt}, environment())
            .standardOutput;
    }

    std::map<std::string, std::string> environment() const
    {
        return {{"XDG_DATA_HOME", home() + "/data"}, {"XDG_CONFIG_HOME", home() + "/config"}, {"HOME", home()}};
    }

    const std::string& home() const { return directory_.path(); }

    std::string write(const std::string& relative, const std::string& text) const
    {
        const auto path = home() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
        return path;
    }

private:
    testsupport::TemporaryDirectory directory_;
};

TEST_F(ImportGitCredentialsTest, ImportsEveryLineAsTheResponderLooksItUp)
{
    write(".git-credentials", "https://jo:p%40ss%3Aword@git.example.com\n"
                              "http://jo%40corp:two@host.example:8080\n"
                              "\n"
                              "https://al:three@git.example.com/team/repo.git\n");
    const auto run = tool({"import-git-credentials"});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput, "added 3, skipped 0 already present, rejected 0\n");
    EXPECT_EQ(answer("Password for 'https://jo@git.example.com': "), "p@ss:word");
    EXPECT_EQ(answer("Password for 'http://jo%40corp@host.example:8080': "), "two");
    EXPECT_EQ(answer("Password for 'https://al@git.example.com/team/repo.git': "), "three");
    EXPECT_EQ(answer("Password for 'https://al@git.example.com': "), "three");  // a look-up without a path finds it too
}

TEST_F(ImportGitCredentialsTest, SkipsWhatIsPresentAndNamesRejectedLinesWithoutTheirSecrets)
{
    const auto file = write("creds", "https://jo:first@h\n"
                                     "not a url secret-one\n"
                                     "gopher://jo:secret-two@h\n"
                                     "https://secret-three@h\n"
                                     "https://jo:first@h\n"
                                     "https://al:secret%0Afour@h2\n");
    const auto run = tool({"import-git-credentials", file});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "added 1, skipped 1 already present, rejected 4\n");
    EXPECT_THAT(run.standardError, HasSubstr("line 2: not a URL"));
    EXPECT_THAT(run.standardError, HasSubstr("line 3: the scheme"));
    EXPECT_THAT(run.standardError, HasSubstr("line 4: no password"));
    EXPECT_THAT(run.standardError, HasSubstr("line 6: the user name or password holds a line break"));
    EXPECT_THAT(run.standardError, Not(HasSubstr("secret")));
    EXPECT_EQ(answer("Password for 'https://jo@h': "), "first");  // present items keep their password
    EXPECT_EQ(answer("Password for 'https://al@h2': "), "");

    // Nothing else rejected: importing again adds nothing and skips the one.
    const auto again = tool({"import-git-credentials", write("creds2", "https://jo:first@h\n")});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.standardOutput, "added 0, skipped 1 already present, rejected 0\n");
}

TEST_F(ImportGitCredentialsTest, APasswordOtherThanTheKeychainsIsNeitherStoredNorRemoved)
{
    ASSERT_EQ(tool({"add-internet-password", "--url", "https://jo@h"}, "in-keychain").exitStatus, 0);
    const auto file = write(".git-credentials", "https://al:fine@h\nhttps://jo:secret-newer@h\n");
    const auto run = tool({"import-git-credentials", "--remove"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "added 1, skipped 0 already present, rejected 1\n");
    EXPECT_THAT(run.standardError, HasSubstr("line 2: the keychain holds another password"));
    EXPECT_THAT(run.standardError, Not(HasSubstr("secret")));
    EXPECT_TRUE(std::filesystem::exists(file));  // the only copy of the newer password
    EXPECT_EQ(answer("Password for 'https://jo@h': "), "in-keychain");
}

TEST_F(ImportGitCredentialsTest, ReadsOnlyFilesAndRemovesOnlyRegularOnes)
{
    const auto folder = home() + "/folder";
    std::filesystem::create_directory(folder);
    auto run = tool({"import-git-credentials", "--remove", folder});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.standardError, HasSubstr("Is a directory"));
    EXPECT_TRUE(std::filesystem::exists(folder));

    // An endless file ends at a bound instead of filling memory.
    run = tool({"import-git-credentials", "/dev/zero"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.standardError, HasSubstr("cannot read /dev/zero"));

    // Removing a link would leave the passwords in the file it names.
    const auto target = write("dotfiles/git-credentials", "https://jo:a@h\n");
    const auto link = home() + "/.git-credentials";
    std::filesystem::create_symlink(target, link);
    run = tool({"import-git-credentials", "--remove"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "added 1, skipped 0 already present, rejected 0\n");
    EXPECT_THAT(run.standardError, HasSubstr("not removed " + link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(ImportGitCredentialsTest, WarnsThatAFileOthersCouldReadMayHaveGivenAwayItsPasswords)
{
    const auto file = write("creds", "https://jo:a@h\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto run = tool({"import-git-credentials", file});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardError, IsEmpty());

    std::filesystem::permissions(file, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    run = tool({"import-git-credentials", "--remove", file});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardError, HasSubstr(file + " could be read by other users (mode 0644)"));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ImportGitCredentialsTest, RemovesOnlyFilesWhoseEveryLineWasStored)
{
    const auto clean = write(".git-credentials", "https://jo:a@h1\n");
    const auto dirty = write("config/git/credentials", "https://jo:b@h2\nhttps://h3\n");
    const auto run = tool({"import-git-credentials", "--remove"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "added 2, skipped 0 already present, rejected 1\nremoved " + clean + "\n");
    EXPECT_FALSE(std::filesystem::exists(clean));
    EXPECT_TRUE(std::filesystem::exists(dirty));
    EXPECT_EQ(answer("Password for 'https://jo@h2': "), "b");
}

TEST_F(ImportGitCredentialsTest, FailsClearlyWithoutAFile)
{
    auto run = tool({"import-git-credentials"});
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_THAT(run.standardError, HasSubstr("no git credentials file found"));
    run = tool({"import-git-credentials", home() + "/missing"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.standardError, HasSubstr("cannot read"));
    run = tool({"import-git-credentials", "--bogus"});
    EXPECT_EQ(run.exitStatus, 2);
    // A keychain that is not there ends the import with that command's status.
    run = tool({"import-git-credentials", "-k", home() + "/missing.keychain-db", write("creds", "https://jo:p@h\n")});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.standardOutput, "");
}

TEST_F(ImportGitCredentialsTest, ALockedKeychainTakesItsPasswordFromTheFirstLine)
{
    const auto keychain = home() + "/locked.keychain-db";
    ASSERT_EQ(tool({"create-keychain", keychain}, "keychain password\n").exitStatus, 0);
    const auto file = write("creds", "https://jo:p@h\n");
    EXPECT_EQ(tool({"import-git-credentials", "-k", keychain, file}).exitStatus, 5);
    const auto run = tool({"import-git-credentials", "-k", keychain, file}, "keychain password\n");
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const auto found = tool({"find-internet-password", "-k", keychain, "--url", "https://jo@h", "-w"},
                            "keychain password\n");
    EXPECT_EQ(found.standardOutput, "p");
}

}  // namespace
