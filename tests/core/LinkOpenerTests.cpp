#include "core/LinkOpener.h"
#include "support/StandInOpener.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;


TEST(LinkOpener, onlyWellFormedWebLinksCount)
{
    struct Case
    {
        const char* link;
        bool web;
    };
    // Surrounding blanks are accepted, while a blank or line break inside the link refuses it. A
    // percent sign needs two hex digits after it: %7E passes, %zz and %4 do not.
    const Case cases[] = {
        { "https://example.com", true },
        { "http://example.com:8080/a/b?c=d&e=f#top", true },
        { "HTTPS://Example.com/%7Euser/(1)", true },
        { "https://[2001:db8::1]:443/x", true },
        { "  https://example.com/padded  ", true },
        { "https://example.invalid/p$(touch${IFS}$HOME/x)", false },
        { "https://example.com/a b", false },
        { "https://example.com/\"quoted\"", false },
        { "https://example.com/it's", false },
        { "https://example.com/`id`", false },
        { "https://example.com/a\nb", false },
        { "https://example.com/%zz", false },
        { "https://example.com/%4", false },
        { "https://example.com/caf\xc3\xa9", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "ftp://example.com/x", false },
        { "mailto:a@example.com", false },
        { "https://", false },
        { "https:///path", false },
        { "https://:443/x", false },
        { "https://example.com:80x/", false },
        { "example.com", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(link_opener::isWebLink(juce::String::fromUTF8(c.link)), c.web) << c.link;
}

TEST(LinkOpener, aWebLinkReachesTheOpenerAsOneArgumentAndNothingElseRunsAnything)
{
    StandInOpener opener;
    const auto marker = testHome().getChildFile("x");
    const char* hostile[] = {
        "https://example.invalid/p$(touch${IFS}$HOME/x)",
        "https://example.invalid/p;touch $HOME/x",
        "https://example.invalid/\"$(touch $HOME/x)\"",
        "https://example.invalid/'$(touch $HOME/x)'",
        "javascript:alert(1)",
        "file:///bin/touch",
    };
    for (const auto* link : hostile)
        EXPECT_FALSE(link_opener::openWebLink(link)) << link;

    // The dollar sign and the parentheses are legal here, so this link passes the check and must
    // arrive unchanged. A shell would split it at the & and replace $x.
    const juce::String plain = "https://example.com/offer?a=1&b=$x(y)";
    ASSERT_TRUE(link_opener::openWebLink(plain));
    EXPECT_EQ(opener.awaitArguments(), juce::StringArray(plain));
    EXPECT_FALSE(marker.exists());
}

TEST(LinkOpener, revealingAFolderNamedLikeACommandRunsNothing)
{
    StandInOpener opener;
    ASSERT_TRUE(testHome().setAsCurrentWorkingDirectory());
    const auto folder = testHome().getChildFile("$(touch x)");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("song.wav").replaceWithText("RIFF"));

    // A file is revealed by opening its parent folder and a folder by opening itself, so both
    // calls expect the same argument.
    ASSERT_TRUE(link_opener::revealInFileManager(folder.getChildFile("song.wav")));
    EXPECT_EQ(opener.awaitArguments(), juce::StringArray(folder.getFullPathName()));
    ASSERT_TRUE(link_opener::revealInFileManager(folder));
    EXPECT_EQ(opener.awaitArguments(), juce::StringArray(folder.getFullPathName()));
    EXPECT_FALSE(testHome().getChildFile("x").exists());
    EXPECT_FALSE(link_opener::revealInFileManager(testHome().getChildFile("missing/file.wav")));
}
