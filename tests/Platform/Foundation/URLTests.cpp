#include "Platform/Foundation/URL.h"

#include <gtest/gtest.h>

using platform::URL;

namespace {

TEST(URLParsing, RejectsTextThatIsNotAURL)
{
    for (const char* text : {"", "https://host name/", "https://host/a b", "https://host:abc/", "https://host:99999/",
                             "https://host/<x>", "https://host/%zz", "https://host/\"", "https://[::1/",
                             "https://host/caf\xC3\xA9", "https://host/?q\xC3(x"}) {
        EXPECT_FALSE(URL::fromString(text).has_value()) << text;
    }
}

TEST(URLParsing, KeepsTheTextAndReadsTheComponents)
{
    const auto url = URL::fromString("https://jo%20x:s%3Acret@Example.com:8443/team/repo%20one.git?a=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://jo%20x:s%3Acret@Example.com:8443/team/repo%20one.git?a=1#top");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "jo x");
    EXPECT_EQ(url->password(), "s:cret");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/team/repo one.git");
    EXPECT_EQ(url->query(), "a=1");
    EXPECT_EQ(url->fragment(), "top");
}

TEST(URLParsing, DistinguishesAbsentFromEmptyParts)
{
    const auto bare = URL::fromString("https://host");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->user());
    EXPECT_FALSE(bare->port());
    EXPECT_EQ(bare->path(), "");
    EXPECT_FALSE(bare->query());

    const auto emptyPort = URL::fromString("https://host:/x");
    ASSERT_TRUE(emptyPort);
    EXPECT_FALSE(emptyPort->port());

    EXPECT_EQ(URL::fromString("https://host/")->path(), "/");
    EXPECT_EQ(URL::fromString("https://host/a/b/")->path(), "/a/b");
    EXPECT_EQ(URL::fromString("ssh://[::1]:22")->host(), "::1");
}

// Matches on one thread share their working memory: a parse must not see the
// components of the one before it.
TEST(URLParsing, TakesNothingOverFromTheURLParsedBefore)
{
    ASSERT_TRUE(URL::fromString("https://jo:pw@host:8443/a?q=1#f"));
    const auto bare = URL::fromString("https://other");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host(), "other");
    EXPECT_FALSE(bare->user());
    EXPECT_FALSE(bare->password());
    EXPECT_FALSE(bare->port());
    EXPECT_FALSE(bare->query());
    EXPECT_FALSE(bare->fragment());

    ASSERT_TRUE(URL::fromString("ssh://[::1]:22/x?y#z"));
    const auto relative = URL::fromString("team/repo.git");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme());
    EXPECT_FALSE(relative->host());
    EXPECT_FALSE(relative->query());
    EXPECT_EQ(relative->path(), "team/repo.git");
}

// A long text parses as a short one does, valid or not, however the matcher
// runs it.
TEST(URLParsing, ReadsAURLOfAMegabyteAsAShortOne)
{
    const std::string path(1 << 20, 'a');
    const auto url = URL::fromString("https://host/" + path + "?" + path);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "host");
    EXPECT_EQ(url->path(), "/" + path);
    EXPECT_EQ(url->query(), path);
    EXPECT_FALSE(URL::fromString("https://host/" + path + " "));
    EXPECT_FALSE(URL::fromString("https://" + path + "%zz/"));
}

TEST(URLParsing, FollowsTheGrammarOfRelativeReferences)
{
    EXPECT_EQ(URL::fromString("//host/x")->host(), "host");
    EXPECT_FALSE(URL::fromString("//host/x")->scheme());
    EXPECT_EQ(URL::fromString("team/repo.git")->path(), "team/repo.git");
    EXPECT_EQ(URL::fromString("a/b:c")->path(), "a/b:c");
    // A colon in the first segment makes that segment a scheme, or no URL.
    EXPECT_EQ(URL::fromString("git:repo")->scheme(), "git");
    EXPECT_FALSE(URL::fromString(":repo"));
    EXPECT_FALSE(URL::fromString("1git:repo"));
    EXPECT_FALSE(URL::fromString("https://host?a#b#c"));

    const auto empties = URL::fromString("https://@host?#");
    ASSERT_TRUE(empties);
    EXPECT_EQ(empties->user(), "");
    EXPECT_EQ(empties->query(), "");
    EXPECT_EQ(empties->fragment(), "");
    EXPECT_EQ(URL::fromString("file:///tmp/x")->host(), "");
}

TEST(URLParsing, ReadsIPLiteralsByTheirGrammar)
{
    for (const char* host : {"::1", "::", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::ffff:192.0.2.1", "fe80::1:2", "v1.zone"}) {
        const auto url = URL::fromString(std::string("ssh://[") + host + "]:2222/x");
        ASSERT_TRUE(url) << host;
        EXPECT_EQ(url->host(), host);
        EXPECT_EQ(url->port(), 2222);
    }
    for (const char* host : {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "1::2::3", "12345::", "192.0.2.1", "::ffff:192.0.2.256", ""}) {
        EXPECT_FALSE(URL::fromString(std::string("ssh://[") + host + "]/x")) << host;
    }
    EXPECT_EQ(URL::fromString("http://192.0.2.1:80")->host(), "192.0.2.1");
}

TEST(URLPaths, SplitsComponentsAndBuildsFileURLs)
{
    const auto url = URL::fromString("https://host/a/b%20c/d.git");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b c", "d.git"}));
    EXPECT_EQ(url->lastPathComponent(), "d.git");

    const auto file = URL::fileURLWithPath("/tmp/with space/x.txt");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.absoluteString(), "file:///tmp/with%20space/x.txt");
    EXPECT_EQ(file.path(), "/tmp/with space/x.txt");
    EXPECT_EQ(URL::fromString("https://h/a?q=1")->URLByAppendingPathComponent("b c").absoluteString(), "https://h/a/b%20c?q=1");
    EXPECT_EQ(URL::fromString("https://h/")->URLByAppendingPathComponent("b").absoluteString(), "https://h/b");
    EXPECT_EQ(URL::fromString("ssh://")->URLByAppendingPathComponent("b").absoluteString(), "ssh:///b");
}

TEST(PercentDecoding, RejectsMalformedEscapesAndInvalidUTF8)
{
    EXPECT_EQ(platform::percentDecode("a%2Fb%C3%A9"), "a/b\xC3\xA9");
    EXPECT_FALSE(platform::percentDecode("%"));
    EXPECT_FALSE(platform::percentDecode("%4"));
    EXPECT_FALSE(platform::percentDecode("%FF"));
}

}  // namespace
