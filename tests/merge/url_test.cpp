#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "url.h"

namespace url = weavelot::url;

namespace {

const std::optional<std::string> kFails;

struct ResolveCase {
    std::string reference;
    std::optional<std::string> expected;
};

// Each reference against one base; the result must also parse to itself, as the standard means
// a serialised URL to.
void CheckResolve(const std::string &base, const std::vector<ResolveCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE("base " + base + ", reference \"" + c.reference + "\"");
        const auto got = url::Resolve(c.reference, base);
        EXPECT_EQ(got, c.expected);
        if (got) {
            EXPECT_EQ(url::Resolve(*got, base), got);
        }
    }
}

TEST(UrlResolveTest, RelativeReferencesOfEveryShape) {
    CheckResolve("http://example.org/foo/bar",
                 {
                     {"", "http://example.org/foo/bar"},
                     {"  \t", "http://example.org/foo/bar"},
                     {"baz", "http://example.org/foo/baz"},
                     {"a/b", "http://example.org/foo/a/b"},
                     {"../x", "http://example.org/x"},
                     {"/x", "http://example.org/x"},
                     {"//host/x", "http://host/x"},
                     {"?q", "http://example.org/foo/bar?q"},
                     {"#f", "http://example.org/foo/bar#f"},
                     {";x", "http://example.org/foo/;x"},
                     {"#", "http://example.org/foo/bar#"},
                     {"?", "http://example.org/foo/bar?"},
                     {"#β", "http://example.org/foo/bar#%CE%B2"},
                     {":foo.com/", "http://example.org/foo/:foo.com/"},
                     {":", "http://example.org/foo/:"},
                     {"::23", "http://example.org/foo/::23"},
                     {"/:23", "http://example.org/:23"},
                     {"http:foo.com", "http://example.org/foo/foo.com"},
                     {"http::@c:29", "http://example.org/foo/:@c:29"},
                     {"http:/example.com/", "http://example.org/example.com/"},
                     {"ftp:/example.com/", "ftp://example.com/"},
                     {"https:example.com/", "https://example.com/"},
                     {"\\x", "http://example.org/x"},
                     {"\\\\x\\hello", "http://x/hello"},
                     {"[61:24:74]:98", "http://example.org/foo/[61:24:74]:98"},
                     {"http:[61:27]/:foo", "http://example.org/foo/[61:27]/:foo"},
                 });
    CheckResolve("file:///home/u/notes/page.htm",
                 {
                     {"img/a.png", "file:///home/u/notes/img/a.png"},
                     {"../a.png", "file:///home/u/a.png"},
                     {"/etc/x", "file:///etc/x"},
                     {"//srv/x", "file://srv/x"},
                     {"?q", "file:///home/u/notes/page.htm?q"},
                     {"#f", "file:///home/u/notes/page.htm#f"},
                     {";x", "file:///home/u/notes/;x"},
                     {"", "file:///home/u/notes/page.htm"},
                     {"./", "file:///home/u/notes/"},
                     {"..", "file:///home/u/"},
                 });
}

TEST(UrlResolveTest, InputIsCleanedFirst) {
    CheckResolve("http://example.org/foo/bar",
                 {
                     {"http://example\t.\norg", "http://example.org/"},
                     {" foo.com  ", "http://example.org/foo/foo.com"},
                     {"\t   :foo.com   \n", "http://example.org/foo/:foo.com"},
                     {std::string("\x01\x1F a.png \0 ", 11), "http://example.org/foo/a.png"},
                     {"\x1F a b\x7F", "http://example.org/foo/a%20b%7F"},
                     {"a\tb\nc\r.png", "http://example.org/foo/abc.png"},
                     {"http://f:\n/c", "http://f/c"},
                     {"http://example.com/foo\tbar", "http://example.com/foobar"},
                     // Bytes that are not UTF-8 were U+FFFD in the page.
                     {"\xFF.png", "http://example.org/foo/%EF%BF%BD.png"},
                     {"a\xC3.png", "http://example.org/foo/a%EF%BF%BD.png"},
                     {"\xED\xA0\x80", "http://example.org/foo/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
                     {"\xE6\x97x", "http://example.org/foo/%EF%BF%BDx"},
                 });
}

TEST(UrlResolveTest, DotSegments) {
    CheckResolve(
        "http://example.org/",
        {
            {"http://example.com/././foo", "http://example.com/foo"},
            {"http://example.com/./.foo", "http://example.com/.foo"},
            {"http://example.com/foo/.", "http://example.com/foo/"},
            {"http://example.com/foo/./", "http://example.com/foo/"},
            {"http://example.com/foo/bar/..", "http://example.com/foo/"},
            {"http://example.com/foo/bar/../", "http://example.com/foo/"},
            {"http://example.com/foo/..bar", "http://example.com/foo/..bar"},
            {"http://example.com/foo/bar/../ton/../../a", "http://example.com/a"},
            {"http://example.com/foo/%2e", "http://example.com/foo/"},
            {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
            {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", "http://example.com/%2e.bar"},
            {"http://example.com/foo/%2E%2E/x", "http://example.com/x"},
            {"http://example.com////../..", "http://example.com//"},
            {"http://example.com/foo/bar//../..", "http://example.com/foo/"},
            {"http://example.com/foo/bar//..", "http://example.com/foo/bar/"},
            {"http://example.com/foo\\.\\..\\bar", "http://example.com/bar"},
            // Above the root, ".." stays at the root.
            {"http://example.com/foo/../../..", "http://example.com/"},
            {"http://example.com/foo/../../../ton", "http://example.com/ton"},
            {"../../../../x", "http://example.org/x"},
            // A non-special path that would begin with "//" keeps itself from being a
            // host with "/.".
            {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
            {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
            {"non-spec:/a/..//path", "non-spec:/.//path"},
        });
    CheckResolve("non-spec:/p", {
                                    {"/.//path", "non-spec:/.//path"},
                                    {"..//path", "non-spec:/.//path"},
                                    {"a/..//path", "non-spec:/.//path"},
                                });
    CheckResolve("non-spec:/.//p", {{"../path", "non-spec:/path"}});
    CheckResolve("file:///home/u/notes/page.htm",
                 {
                     {"%2e/x", "file:///home/u/notes/x"},
                     {"%2e%2E/x", "file:///home/u/x"},
                     {"a%2e%2E/x", "file:///home/u/notes/a%2e%2E/x"},
                     {"../../../../x", "file:///x"},
                     {"/../x", "file:///x"},
                 });
}

TEST(UrlResolveTest, EachComponentsPercentEncodeSet) {
    // The same printable ASCII in every component shows which of it each set takes.
    const std::string kMix = " \"<>`{}^|'$&+,;=~";
    CheckResolve("http://example.org/",
                 {
                     // path
                     {"/a" + kMix, "http://example.org/a%20%22%3C%3E%60%7B%7D%5E|'$&+,;=~"},
                     // query of a special URL, and of another
                     {"/?a" + kMix, "http://example.org/?a%20%22%3C%3E`{}^|%27$&+,;=~"},
                     {"sc://h/?a" + kMix, "sc://h/?a%20%22%3C%3E`{}^|'$&+,;=~"},
                     // fragment
                     {"#a" + kMix + "#", "http://example.org/#a%20%22%3C%3E%60{}^|'$&+,;=~#"},
                     // userinfo
                     {"http://a" + kMix + "[]:p:q@h/",
                      "http://a%20%22%3C%3E%60%7B%7D%5E%7C'$&+,%3B%3D~%5B%5D:p%3Aq@h/"},
                     // an opaque path keeps all printable ASCII
                     {"javascript:a" + kMix, "javascript:a" + kMix},
                     // controls and non-ASCII, everywhere
                     {"/\x7F\xC3\xA9?\x7F\xC3\xA9#\x7F\xC3\xA9",
                      "http://example.org/%7F%C3%A9?%7F%C3%A9#%7F%C3%A9"},
                     {"mailto:\xC3\xA9\x7F@x", "mailto:%C3%A9%7F@x"},
                     {"http://example.com/你好", "http://example.com/%E4%BD%A0%E5%A5%BD"},
                     {"http://example.com/foo%2Â©zbar", "http://example.com/foo%2%C3%82%C2%A9zbar"},
                     // escapes stand as they are, valid or not
                     {"http://example.com/foo%41%7a", "http://example.com/foo%41%7a"},
                     {"http://example.com/foo%", "http://example.com/foo%"},
                     {"http://example.com/foo%2zbar", "http://example.com/foo%2zbar"},
                     {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e"},
                     {"lolscheme:x x#x x", "lolscheme:x x#x%20x"},
                     // a space that would end an opaque path before its query or fragment
                     {"data:a  ?b", "data:a %20?b"},
                     {"data:a  #b", "data:a %20#b"},
                     {"http://example.com/\"quoted\"", "http://example.com/%22quoted%22"},
                     {"http://host/?'", "http://host/?%27"},
                     {"notspecial://host/?'", "notspecial://host/?'"},
                 });
}

TEST(UrlResolveTest, SchemesAuthoritiesAndPorts) {
    CheckResolve("http://example.org/foo/bar",
                 {
                     {"HTTP://EXAMPLE.COM/A", "http://example.com/A"},
                     {"http://user:pass@foo:21/bar;par?b#c", "http://user:pass@foo:21/bar;par?b#c"},
                     {"https://test:@test", "https://test@test/"},
                     {"https://:@test", "https://test/"},
                     {"non-special://test:@test/x", "non-special://test@test/x"},
                     {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
                     {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
                     {"http://user:pass@/", kFails},
                     {"http:\\\\a\\b:c\\d@foo.com\\", "http://a/b:c/d@foo.com/"},
                     {"http://foo.com/\\@", "http://foo.com//@"},
                     {"http://f:/c", "http://f/c"},
                     {"http://f:00000000000000/c", "http://f:0/c"},
                     {"http://f:00000000000000000000080/c", "http://f/c"},
                     {"http://foo:80/", "http://foo/"},
                     {"https://foo:443/", "https://foo/"},
                     {"https://foo:80/", "https://foo:80/"},
                     {"ftp://foo:21/", "ftp://foo/"},
                     {"ws://foo:80/", "ws://foo/"},
                     {"wss://foo:443/", "wss://foo/"},
                     {"httpa://foo:80/", "httpa://foo:80/"},
                     {"http://f:65535/c", "http://f:65535/c"},
                     {"http://f:65536/c", kFails},
                     {"http://f:b/c", kFails},
                     {"http://f: /c", kFails},
                     {"http://foo:-80/", kFails},
                     {"http://f:999999999999999999999/c", kFails},
                     {"foo://", "foo://"},
                     {"foo:/", "foo:/"},
                     {"foo://///////bar.com/", "foo://///////bar.com/"},
                     {"c:/foo", "c:/foo"},
                     {"madeupscheme:/example.com/", "madeupscheme:/example.com/"},
                     {"data:text/html,test#test", "data:text/html,test#test"},
                     {"javascript:/example.com/", "javascript:/example.com/"},
                     {"mailto:/example.com/", "mailto:/example.com/"},
                     {"about:blank", "about:blank"},
                     {"urn:ietf:rfc:2648", "urn:ietf:rfc:2648"},
                     {"git+https://github.com/foo/bar", "git+https://github.com/foo/bar"},
                     {"redis://foo:bar@somehost:6379/0?baz=bam&qux=baz",
                      "redis://foo:bar@somehost:6379/0?baz=bam&qux=baz"},
                 });
    // A URL with an opaque path takes only a fragment as a reference.
    CheckResolve("data:text/plain,x", {{"#f", "data:text/plain,x#f"}, {"y", kFails}});
    EXPECT_EQ(url::Resolve("a", "not a URL"), kFails);
    EXPECT_EQ(url::Resolve("a", ""), kFails);
}

TEST(UrlResolveTest, Hosts) {
    CheckResolve("http://example.org/",
                 {
                     {"http://www.GOOGLE.com", "http://www.google.com/"},
                     {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
                     {"http://%41.com", "http://a.com/"},
                     {"http://a<b", kFails},
                     {"http://a^b", kFails},
                     {"http://ho%7Cst/", kFails},
                     {"http://a%00b/", kFails},
                     {"http://x x:12", kFails},
                     {"http:///", kFails},
                     // IPv4 in every radix, and what is not one
                     {"http://192.0x00A80001", "http://192.168.0.1/"},
                     {"http://0x7f.1", "http://127.0.0.1/"},
                     {"http://01.2.3.4", "http://1.2.3.4/"},
                     {"http://10.0.0.1./", "http://10.0.0.1/"},
                     {"http://4294967295", "http://255.255.255.255/"},
                     {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
                     {"http://4294967296", kFails},
                     {"http://256.256.256.256", kFails},
                     {"http://09.2.3.4", kFails},
                     {"http://1.2.3.4.5", kFails},
                     {"http://foo.09", kFails},
                     {"http://foo.0x4", kFails},
                     {"http://0..0x300/", kFails},
                     {"http://0x.0x.0", "http://0.0.0.0/"},
                     {"http://foo.1a", "http://foo.1a/"},
                     // IPv6
                     {"http://[2001::1]", "http://[2001::1]/"},
                     {"http://[2001::1]:80", "http://[2001::1]/"},
                     {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
                     {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
                     {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
                     {"http://[0:0:0:0:0:0:0:0]", "http://[::]/"},
                     {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]/"},
                     {"http://[::ffff:1.2.3.4]", "http://[::ffff:102:304]/"},
                     {"http://[0:1:0:1:0:1:0:1]", "http://[0:1:0:1:0:1:0:1]/"},
                     {"http://[1::2]:3:4", kFails},
                     {"http://2001::1", kFails},
                     {"http://[www.google.com]/", kFails},
                     {"http://[::1.2.3.]", kFails},
                     {"http://[1:2:3:4:5:6:7:8:9]", kFails},
                     {"non-special://[1:2:0:0:5:0:0:0]/", "non-special://[1:2:0:0:5::]/"},
                     // Opaque hosts of other schemes: percent-encoded, case kept
                     {"non-special://H%4fSt/path", "non-special://H%4fSt/path"},
                     {"sc://ñ", "sc://%C3%B1"},
                     {"sc://ñ?x", "sc://%C3%B1?x"},
                     {"foo://ho|st/", kFails},
                     {"sc://@/", kFails},
                     {"sc://:/", kFails},
                     {"http://./", "http://./"},
                     {"http://0x100.1", kFails},
                     {"foo://ho%7Cst/", "foo://ho%7Cst/"},
                     // What would need IDNA is refused; its ASCII form is taken as it stands.
                     {"http://münchen.de/", kFails},
                     {"http://m%C3%BCnchen.de/", kFails},
                     {"http://xn--mnchen-3ya.de/", "http://xn--mnchen-3ya.de/"},
                 });
    CheckResolve("sc://ñ", {{"x", "sc://%C3%B1/x"}, {"#x", "sc://%C3%B1#x"}});
}

TEST(UrlResolveTest, FileQuirks) {
    CheckResolve("file:///notes/mock/path",
                 {
                     {"test", "file:///notes/mock/test"},
                     {"file:test", "file:///notes/mock/test"},
                     {"file:c:\\foo\\bar.html", "file:///c:/foo/bar.html"},
                     {"  File:c|////foo\\bar.html", "file:///c:////foo/bar.html"},
                     {"C|/foo/bar", "file:///C:/foo/bar"},
                     {"/C|\\foo\\bar", "file:///C:/foo/bar"},
                     {"//C|/foo/bar", "file:///C:/foo/bar"},
                     {"//server/file", "file://server/file"},
                     {"\\\\server\\file", "file://server/file"},
                     {"/\\server/file", "file://server/file"},
                     {"//", "file:///"},
                     {"///test", "file:///test"},
                     {"file://test", "file://test/"},
                     {"file://localhost", "file:///"},
                     {"file://LocalHost/test", "file:///test"},
                     {"file://Host/x", "file://host/x"},
                     {"file:?q=v", "file:///notes/mock/path?q=v"},
                     {"file:/C|/", "file:///C:/"},
                     {"file://C|/", "file:///C:/"},
                     {"file:\\\\//", "file:////"},
                     {"file:///Y:", "file:///Y:"},
                     {"file:///./Y:", "file:///Y:"},
                     {"file:///C%3A/", "file:///C%3A/"},
                     {"file:///C:/../..", "file:///C:/"},
                     {"file:..", "file:///notes/"},
                     {"file://localhost//a//../..//foo", "file://///foo"},
                     {"file:////foo", "file:////foo"},
                     {"file://example.net/C:/", "file://example.net/C:/"},
                     {"file://1.2.3.4/C:/", "file://1.2.3.4/C:/"},
                     {"file://[1::8]/C:/", "file://[1::8]/C:/"},
                     {"file://a:b@c/", kFails},
                     {"file://c:1/", kFails},
                 });
    CheckResolve("http://www.example.com/test",
                 {{"file:a", "file:///a"}, {"file:..", "file:///"}, {"file:.//p", "file:////p"}});
    // A drive letter is the root: ".." does not leave it, "/" keeps it, another replaces it.
    CheckResolve("file:///C:/a/b.htm", {
                                           {"/x", "file:///C:/x"},
                                           {"../../../x", "file:///C:/x"},
                                           {"D|/y", "file:///D:/y"},
                                           {"/D:/y", "file:///D:/y"},
                                           {"//d:", "file:///d:"},
                                           {"//d:/..", "file:///d:/"},
                                           {"\\\\srv\\s\\x", "file://srv/s/x"},
                                           {"C|a", "file:///C:/a/C|a"},
                                       });
    CheckResolve("file://host/dir/file", {
                                             {"C|", "file://host/C:"},
                                             {"C|#", "file://host/C:#"},
                                             {"C|\n/", "file://host/C:/"},
                                             {"C|\\", "file://host/C:/"},
                                             {"C", "file://host/dir/C"},
                                             {"/c:/foo/bar", "file://host/c:/foo/bar"},
                                             {"/x", "file://host/x"},
                                         });
    CheckResolve("file:///test?test#test", {
                                               {"", "file:///test?test"},
                                               {"file:", "file:///test?test"},
                                               {"?x", "file:///test?x"},
                                               {"#x", "file:///test?test#x"},
                                           });
    CheckResolve("file:///ab:/", {{"..", "file:///"}});
}

TEST(UrlStaysTest, OnlyWhatNeedsNoPage) {
    for (const char *reference :
         {"", "   ", "#x", " #x", "http://h/", "HTTPS://h", "data:text/plain,x",
          "javascript:void(0)", "mailto:a@b", "about:blank", "tel:123", "web+demo:x", "a:b",
          "c:/foo", "\tjava\nscript:x"}) {
        SCOPED_TRACE(reference);
        EXPECT_TRUE(url::StaysAsItIs(reference));
    }
    for (const char *reference : {"a.png", "../a", "/a", "//host/a", "?q", ";x", "file:///a",
                                  "FILE:a", " fi\tle:x", "a/b:c", "1a:b", "C|/x", "\\\\srv\\x"}) {
        SCOPED_TRACE(reference);
        EXPECT_FALSE(url::StaysAsItIs(reference));
    }
}

TEST(UrlSplitFragmentTest, AtTheFirstHash) {
    using Split = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(url::SplitFragment("file:///a.htm#top"), Split("file:///a.htm", "top"));
    EXPECT_EQ(url::SplitFragment("file:///a.htm#"), Split("file:///a.htm", ""));
    EXPECT_EQ(url::SplitFragment("file:///a.htm?q#x#y"), Split("file:///a.htm?q", "x#y"));
    EXPECT_EQ(url::SplitFragment("file:///a.htm?q"), Split("file:///a.htm?q", std::nullopt));
}

struct PathCase {
    std::string path;
    std::string url;
};

// Both ways: the URL of the path, and the path of the URL.
void CheckPaths(bool windows, const std::vector<PathCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(url::FromPath(c.path, windows), c.url);
        EXPECT_EQ(url::ToPath(c.url, windows), c.path);
    }
}

TEST(UrlPathTest, PosixBothWays) {
    CheckPaths(false, {
                          {"/a b/c.htm", "file:///a%20b/c.htm"},
                          {"/", "file:///"},
                          {"/a/b/", "file:///a/b/"},
                          {"/notes/100%.htm", "file:///notes/100%25.htm"},
                          {"/notes/a#b?c.htm", "file:///notes/a%23b%3Fc.htm"},
                          {"/q/\"x\" 'y'.htm", "file:///q/%22x%22%20'y'.htm"},
                          {"/n/line\nbreak\r.htm", "file:///n/line%0Abreak%0D.htm"},
                          {"/tab\there", "file:///tab%09here"},
                          {"/\xC3\xA9/日本.htm", "file:///%C3%A9/%E6%97%A5%E6%9C%AC.htm"},
                          {"/back\\slash|pipe.htm", "file:///back%5Cslash%7Cpipe.htm"},
                          {"/C|", "file:///C%7C"},
                          {"/%2e%2e/x", "file:///%252e%252e/x"},
                          {"/a{b}^`<>.htm", "file:///a%7Bb%7D%5E%60%3C%3E.htm"},
                          {"/a;b=c&d+e,f$g!h@i~j", "file:///a;b=c&d+e,f$g!h@i~j"},
                          {"/bad\xFF", "file:///bad%FF"},
                      });
    EXPECT_EQ(url::FromPath("/a/./b/../c", false), "file:///a/c");
    EXPECT_EQ(url::FromPath("relative/x", false), "");
    EXPECT_EQ(url::FromPath("", false), "");
    for (const auto &[link, path] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"file://localhost/a", "/a"},
             {"FILE:///A", "/A"},
             {"file:///a.htm?q#f", "/a.htm"},
             {"file:///a/../b%20c", "/b c"},
             {"file://server/a", std::nullopt},
             {"file:///a%2Fb", std::nullopt},
             {"file:///a%00b", std::nullopt},
             {"http://h/a", std::nullopt},
             {"not a url", std::nullopt},
         }) {
        SCOPED_TRACE(link);
        EXPECT_EQ(url::ToPath(link, false), path);
    }
}

TEST(UrlPathTest, WindowsDrivesAndSharesBothWays) {
    CheckPaths(true, {
                         {"C:\\a\\c.htm", "file:///C:/a/c.htm"},
                         {"C:\\", "file:///C:/"},
                         {"d:\\Notes\\100% #1.htm", "file:///d:/Notes/100%25%20%231.htm"},
                         {"C:\\Users\\Zo\xC3\xAB\\日記.htm",
                          "file:///C:/Users/Zo%C3%AB/%E6%97%A5%E8%A8%98.htm"},
                         {"C:\\it's {a};b.htm", "file:///C:/it's%20%7Ba%7D;b.htm"},
                         {"C:\\dir\\", "file:///C:/dir/"},
                         {"\\\\server\\share\\c.htm", "file://server/share/c.htm"},
                         {"\\\\192.168.0.1\\share\\a b", "file://192.168.0.1/share/a%20b"},
                     });
    for (const auto &[path, link] : std::vector<std::pair<std::string, std::string>>{
             {"C:/a/b", "file:///C:/a/b"},
             {"C:\\a\\.\\b\\..\\c", "file:///C:/a/c"},
             {"C:\\a\\..\\..", "file:///C:/"},
             {"\\\\Server\\Share\\x", "file://server/Share/x"},
             {"\\\\?\\C:\\long\\x", "file:///C:/long/x"},
             {"\\\\?\\UNC\\srv\\share\\x", "file://srv/share/x"},
             {"C:a", ""},
             {"C:", ""},
             {"\\a", ""},
             {"a\\b", ""},
             {"\\\\.\\COM1", ""},
             {"\\\\server", ""},
             {"\\\\s\xC3\xA9rver\\share", ""},
             {"\\\\a b\\share", ""},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(url::FromPath(path, true), link);
    }
    for (const auto &[link, path] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"file:///C|/a", "C:\\a"},
             {"file:///C:", "C:\\"},
             {"file://localhost/C:/x", "C:\\x"},
             {"file:///C:/a/b?q#f", "C:\\a\\b"},
             {"file:///a/b", std::nullopt},
             {"file:///C:/a%5Cb", std::nullopt},
             {"file:///C:/a%2Fb", std::nullopt},
             {"file://[::1]/s/x", std::nullopt},
             {"file://./pipe/x", std::nullopt},
             {"file://server/", std::nullopt},
             {"https://server/share/x", std::nullopt},
         }) {
        SCOPED_TRACE(link);
        EXPECT_EQ(url::ToPath(link, true), path);
    }
}

TEST(UrlPathTest, TheSystemsRulesByDefault) {
    if (url::kWindowsPaths) {
        EXPECT_EQ(url::FromPath("C:\\a b"), "file:///C:/a%20b");
        EXPECT_EQ(url::ToPath("file:///C:/a%20b"), "C:\\a b");
    } else {
        EXPECT_EQ(url::FromPath("/a b"), "file:///a%20b");
        EXPECT_EQ(url::ToPath("file:///a%20b"), "/a b");
    }
}

TEST(UrlRelativeTest, LeadsToTheTarget) {
    struct Case {
        std::string from, target;
        std::optional<std::string> expected;
        bool spelledAlike = true; // the target as the result resolves to it, letter for letter
    };
    const std::vector<Case> cases = {
        {"file:///a/b/", "file:///a/b/c.htm", "c.htm"},
        {"file:///a/b/", "file:///a/img/x.png", "../img/x.png"},
        {"file:///a/b/", "file:///x.png", "../../x.png"},
        {"file:///", "file:///a/b/x", "a/b/x"},
        {"file:///a/b/", "file:///a/b/c/d/x?q#f", "c/d/x?q#f"},
        {"file:///a/b/", "file:///a/b/", "./"},
        {"file:///a/b/", "file:///a/", "../"},
        {"file:///a/b/", "file:///a/b/?q", "./?q"},
        {"file:///a/b/", "file:///a/b/#top", "./#top"},
        {"file:///a/b/", "file:///a/b/x:y.htm", "./x:y.htm"},
        {"file:///a/b/", "file:///a/b//x", ".//x"},
        {"file:///a/b/", "file:///a//x", "..//x"},
        {"file:///a/", "file:///a/C|/x", "./C|/x"},
        {"file:///a%20b/", "file:///a%20b/c%20d.htm", "c%20d.htm"},
        {"file:///a/%41/", "file:///a/A/x", "x", false},
        {"file:///a/b", "file:///a/c", "c"},
        {"file:///C:/a/", "file:///C:/b/x", "../b/x"},
        {"file:///C:/a/", "file:///c:/a/x", "x", false},
        {"file:///C:/", "file:///C:/x", "x"},
        {"file://srv/s/a/", "file://srv/s/b", "../b"},
        {"file:///C:/a/", "file:///D:/a/x", std::nullopt},
        {"file:///C:/a/", "file:///a/x", std::nullopt},
        {"file:///a/", "file:///C:/a/x", std::nullopt},
        {"file://srv/s/", "file:///s/b", std::nullopt},
        {"file://srv/s/", "file://other/s/b", std::nullopt},
        {"file:///a/", "http://h/a", std::nullopt},
        {"http://h/a/", "http://h/a/b", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from + " to " + c.target);
        const auto got = url::Relative(c.target, c.from);
        EXPECT_EQ(got, c.expected);
        // Read from a document in that folder, it names the target.
        if (got && c.spelledAlike) {
            const std::string folder = c.from.substr(0, c.from.rfind('/') + 1);
            EXPECT_EQ(url::Resolve(*got, folder + "doc.htm"), url::Resolve(c.target, folder));
        }
    }
}

TEST(UrlSrcsetTest, CandidatesUrls) {
    struct Case {
        std::string srcset;
        std::vector<std::string> urls;
    };
    const std::vector<Case> cases = {
        {"a.png", {"a.png"}},
        {"a.png 1x, b.png 2x", {"a.png", "b.png"}},
        {"a.png,b.png", {"a.png,b.png"}},
        {"a.png, b.png", {"a.png", "b.png"}},
        {"a.png,, b.png", {"a.png", "b.png"}},
        {"  ,, a.png  100w ,b.png 200w", {"a.png", "b.png"}},
        {"data:image/png;base64,AAA= 1x, b.png 2x", {"data:image/png;base64,AAA=", "b.png"}},
        {"a.png (foo, bar) 1x, b.png", {"a.png", "b.png"}},
        {"a.png 1x (unclosed, b.png", {"a.png"}},
        {"a.png\t1x,\nb.png\f2x,\rc.png", {"a.png", "b.png", "c.png"}},
        {"a b c, d", {"a", "d"}},
        {"a.png 1x,", {"a.png"}},
        {"x.png,, ,y.png", {"x.png", "y.png"}},
        {"a.png 1x 2x, b.png nonsense", {"a.png", "b.png"}},
        {"", {}},
        {" , ,\t", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.srcset);
        std::vector<std::string> got;
        std::size_t last = 0;
        for (const auto &[begin, end] : url::SrcsetUrls(c.srcset)) {
            EXPECT_LE(last, begin);
            EXPECT_LT(begin, end);
            ASSERT_LE(end, c.srcset.size());
            got.push_back(c.srcset.substr(begin, end - begin));
            last = end;
        }
        EXPECT_EQ(got, c.urls);
    }
}

} // namespace
