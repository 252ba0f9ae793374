#include "Platform/Foundation/URL.h"

#include <gtest/gtest.h>

using platform::URL;

namespace {

TEST(URLParsing, RejectsTextThatIsNotAURL)
{
    for (const char* text : {"", "https://host name/", "https://host/a b", "https://host:abc/", "https://host:99999/",
                             "https://host/<x>", "https://host/%zz", "https://host/\"", "https://[::1/"}) {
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
}

TEST(PercentDecoding, RejectsMalformedEscapesAndInvalidUTF8)
{
    EXPECT_EQ(platform::percentDecode("a%2Fb%C3%A9"), "a/b\xC3\xA9");
    EXPECT_FALSE(platform::percentDecode("%"));
    EXPECT_FALSE(platform::percentDecode("%4"));
    EXPECT_FALSE(platform::percentDecode("%FF"));
}

}  // namespace
