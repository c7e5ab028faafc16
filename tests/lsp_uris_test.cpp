// The language server's names and URIs: a client's file: URIs decoded, and
// the one normal form in which names are published.

#include "lsp/uris.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using diagpipe::lsp::file_uri;
using diagpipe::lsp::is_absolute_name;
using diagpipe::lsp::normal_name;
using diagpipe::lsp::uri_path;

TEST(lsp_uris, paths_of_file_uris) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///ws/src/main.asm", "/ws/src/main.asm"},
        // Escapes in either case; a '+' is a plus; a '%' that is no escape
        // stays.
        {"file:///a%20b%2Cc%3b+d%zz%4", "/a b,c;+d%zz%4"},
        {"file:///C:/proj/x.asm", "C:/proj/x.asm"},
        {"file:///c%3A/proj", "c:/proj"},
        // The host is left out.
        {"file://server/share/x", "/share/x"},
        {"file://", ""},
        {"http:///x", ""},
        {"FILE:///x", ""},
    };
    for (const auto& [uri, path] : cases)
        EXPECT_EQ(uri_path(uri), path) << uri;
}

TEST(lsp_uris, one_normal_form_for_every_name) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/ws/odd/../outside/out.asm", "/ws/outside/out.asm"},
        {"//ws///./a//b/", "/ws/a/b"},
        {"/../../x", "/x"},
        {"/a/b/../../..", "/"},
        {"/a/./b/.", "/a/b"},
        {"/a/..b/c..", "/a/..b/c.."},
        {"C:\\PROJ\\SRC\\..\\IO.ASM", "C:/PROJ/IO.ASM"},
        {"C:/..", "C:/"},
        {"d:\\", "d:/"},
        {"\\\\a\\b", "/a/b"},
        // Relative names only have their slashes turned.
        {"src\\..\\x.asm", "src/../x.asm"},
        {"1:/x", "1:/x"},
    };
    for (const auto& [name, normal] : cases)
        EXPECT_EQ(normal_name(name), normal) << name;
}

TEST(lsp_uris, absolute_names_and_their_uris) {
    for (const char* name : {"/x", "\\x", "C:x", "z:/x"})
        EXPECT_TRUE(is_absolute_name(name)) << name;
    for (const char* name : {"", "x", "1:/x", ":x", "x/C:"})
        EXPECT_FALSE(is_absolute_name(name)) << name;
    EXPECT_EQ(file_uri("/ws/a b/../c#1.asm"), "file:///ws/c%231.asm");
    EXPECT_EQ(file_uri("C:\\PROJ\\.\\IO.ASM"), "file:///C:/PROJ/IO.ASM");
}

} // namespace
