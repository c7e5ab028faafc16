// Names that land on the checkout's files: prefix maps, the lookup under a
// source root that never leaves it, in every form; and what code-scanning
// services need of SARIF and GitLab reports: rules, levels, places and
// fingerprints.

#include "dump/dump.h"
#include "dump/formats.h"
#include "dump/path_map.h"
#include "support/memory_dump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace diagpipe::dump {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string& signature = stream_signature;

TEST(map_path, longest_prefix_wins_case_and_slashes_ignored) {
    const std::vector<std::pair<std::string, std::string>> maps = {
        {"C:\\PROJ\\", ""}, {"c:/proj/lib", "vendor/lib"}, {"D:\\", "/mnt/d/"}, {"E:", "e"}};
    struct {
        const char* name;
        const char* mapped;
    } cases[] = {
        {"C:\\PROJ\\SRC\\MAIN.ASM", "SRC/MAIN.ASM"},
        {"c:/Proj/inc/DEFS.INC", "inc/DEFS.INC"},
        {"C:\\PROJ\\LIB\\IO.ASM", "vendor/lib/IO.ASM"}, // the longer FROM wins
        {"C:\\PROJ\\LIBRARY\\X.ASM", "LIBRARY/X.ASM"},  // lib does not end a component there
        {"C:\\PROJECT\\X.ASM", "C:\\PROJECT\\X.ASM"},   // nor does PROJ
        {"D:\\TOOLS\\A.INC", "/mnt/d/TOOLS/A.INC"},
        {"E:\\X.ASM", "e/X.ASM"}, // one separator between TO and the rest
        {"io.asm", "io.asm"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_path(maps, c.name), c.mapped) << c.name;

    // Exactly one '/' between TO and the rest, whichever side brings it;
    // none after an empty TO.
    struct {
        const char* from;
        const char* to;
        const char* mapped;
    } joins[] = {
        {"C:\\PROJ\\", "src", "src/SRC/MAIN.ASM"},
        {"C:\\PROJ", "src", "src/SRC/MAIN.ASM"},
        {"C:\\PROJ\\", "src/", "src/SRC/MAIN.ASM"},
        {"C:\\PROJ", "src/", "src/SRC/MAIN.ASM"},
        {"C:\\PROJ", "src\\", "src\\SRC/MAIN.ASM"},
        {"C:\\PROJ", "", "SRC/MAIN.ASM"},
        {"C:\\PROJ\\", "", "SRC/MAIN.ASM"},
        {"C:\\PROJ", "/", "/SRC/MAIN.ASM"},
        {"C:\\PROJ\\SRC\\MAIN.ASM", "m.asm", "m.asm"},
    };
    for (const auto& j : joins)
        EXPECT_EQ(map_path({{j.from, j.to}}, "C:\\PROJ\\SRC\\MAIN.ASM"), j.mapped)
            << j.from << "=" << j.to;

    // Every letter folds to its other case, and nothing else folds: the
    // bytes beside A-Z and a-z ('@' '[' '`' '{') stay themselves.
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::string upper(1, c);
        std::string lower(1, static_cast<char>(c - 'A' + 'a'));
        EXPECT_EQ(map_path({{upper, "x"}}, lower + "/f"), "x/f") << c;
        EXPECT_EQ(map_path({{lower, "x"}}, upper + "/f"), "x/f") << c;
    }
    for (const char* pair : {"@`", "[{", "\\|", "]}", "^~"})
        EXPECT_EQ(map_path({{std::string(1, pair[0]), "x"}}, std::string(1, pair[1]) + "/f"),
                  std::string(1, pair[1]) + "/f")
            << pair;

    // Of two FROMs of one length, the one given first wins.
    EXPECT_EQ(map_path({{"c:\\proj", "first"}, {"C:/PROJ", "second"}}, "C:\\PROJ\\A"), "first/A");
    EXPECT_EQ(map_path({{"C:/PROJ", "second"}, {"c:\\proj", "first"}}, "C:\\PROJ\\A"), "second/A");

    std::pair<std::string, std::string> map;
    EXPECT_TRUE(parse_path_map("C:\\PROJ\\=", map));
    EXPECT_EQ(map.first, "C:\\PROJ\\");
    EXPECT_EQ(map.second, "");
    EXPECT_TRUE(parse_path_map("a=b=c", map));
    EXPECT_EQ(map.second, "b=c");
    EXPECT_FALSE(parse_path_map("=x", map));
    EXPECT_FALSE(parse_path_map("no-equals", map));
}

// A small checkout in a scratch folder, with a file outside it.
class checkout : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ =
            fs::temp_directory_path() /
            ("diagpipe-paths-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        root_ = base_ / "tree";
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "inc");
        touch(root_ / "src" / "main.asm");
        touch(root_ / "inc" / "defs.inc");
        touch(root_ / "io.asm");
        touch(base_ / "secret.asm");
    }
    void TearDown() override { fs::remove_all(base_); }

    static void touch(const fs::path& p) { std::ofstream(p) << "x\n"; }

    std::string root() const { return root_.string(); }

    fs::path base_;
    fs::path root_;
};

TEST_F(checkout, names_are_looked_up_under_the_root_with_case_ignored) {
    path_options options;
    options.maps = {{"C:\\PROJ\\", ""}};
    options.source_root = root();
    auto tree = system_file_tree();
    name_resolver names(options, tree.get());
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    std::string real_root = fs::canonical(root_).generic_string();
    struct {
        std::string name;
        std::string shown;
        bool under_root;
    } cases[] = {
        {"C:\\PROJ\\SRC\\MAIN.ASM", "src/main.asm", true},
        {"C:\\proj\\inc\\DEFS.INC", "inc/defs.inc", true},
        {"io.asm", "io.asm", true},
        {"IO.ASM", "io.asm", true},
        {"SRC\\.\\x\\..\\MAIN.ASM", "src/main.asm", true},
        {real_root + "/src/main.asm", "src/main.asm", true}, // absolute under the root
        {"missing.asm", "missing.asm", true},                // not there: as mapped
        {"SRC", "SRC", true},                                // a directory is no file
        {"src/main.asm/x", "src/main.asm/x", true},
        // Never outside the root: .. above it, or an absolute name elsewhere;
        // nor is a name that climbs out shown as relative to the root.
        {"..\\..\\etc\\passwd", "..\\..\\etc\\passwd", false},
        {"../secret.asm", "../secret.asm", false},
        {"src/../../secret.asm", "src/../../secret.asm", false},
        {"../io.asm", "../io.asm", false}, // above the root, never the root's own
        {"../IO.ASM", "../IO.ASM", false},
        {"./../io.asm", "./../io.asm", false},
        {"src/../missing.asm", "src/../missing.asm", true},
        {"a/b/../../missing.asm", "a/b/../../missing.asm", true},
        {"a/../../missing.asm", "a/../../missing.asm", false},
        {"/etc/passwd", "/etc/passwd", false},
        {"D:\\OTHER\\X.ASM", "D:\\OTHER\\X.ASM", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names.resolve(c.name), c.shown) << c.name;
        EXPECT_EQ(names.last_under_root(), c.under_root) << c.name;
    }
    // Asked again, from the caches, the same.
    for (const auto& c : cases)
        EXPECT_EQ(names.resolve(c.name), c.shown) << c.name << " again";
}

#if !defined(_WIN32)
TEST_F(checkout, a_link_out_of_the_root_is_not_followed) {
    fs::create_symlink(base_ / "secret.asm", root_ / "out.asm");
    fs::create_directory_symlink(base_, root_ / "up");
    fs::create_symlink(root_ / "io.asm", root_ / "inside.asm");
    path_options options;
    options.source_root = root();
    auto tree = system_file_tree();
    name_resolver names(options, tree.get());
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    EXPECT_EQ(names.resolve("OUT.ASM"), "OUT.ASM");
    EXPECT_EQ(names.resolve("out.asm"), "out.asm");
    EXPECT_EQ(names.resolve("up/secret.asm"), "up/secret.asm");
    EXPECT_EQ(names.resolve("UP/SECRET.ASM"), "UP/SECRET.ASM");
    EXPECT_EQ(names.resolve("INSIDE.ASM"), "inside.asm"); // a link that stays inside is fine
}
#endif

#if !defined(_WIN32)
// The containment check compares whole components: a link into a sibling
// whose name begins with the root's is outside.
TEST_F(checkout, a_link_into_a_sibling_named_like_the_root_is_outside) {
    fs::create_directories(base_ / "tree-other");
    touch(base_ / "tree-other" / "x.asm");
    fs::create_symlink(base_ / "tree-other" / "x.asm", root_ / "x.asm");
    fs::create_directory_symlink(base_ / "tree-other", root_ / "other");
    path_options options;
    options.source_root = root();
    auto tree = system_file_tree();
    name_resolver names(options, tree.get());
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    for (const char* name : {"x.asm", "X.ASM", "other/x.asm", "OTHER/X.ASM"}) {
        EXPECT_EQ(names.resolve(name), name);
    }
}
#endif

// A file tree in memory whose directories list their names in a given
// order, and that counts how often each is listed.
class listed_tree final : public file_tree {
  public:
    std::map<std::string, entry_kind> kinds;
    std::map<std::string, std::vector<std::string>> dirs;
    std::map<std::string, int> listed;
    std::map<std::string, std::string> links; // a path, and where it leads

    entry_kind kind_of(const std::string& path) override {
        auto it = kinds.find(path);
        return it == kinds.end() ? entry_kind::missing : it->second;
    }
    bool list(const std::string& path, std::vector<std::string>& names) override {
        ++listed[path];
        auto it = dirs.find(path);
        if (it == dirs.end())
            return false;
        names = it->second;
        return true;
    }
    std::string real_path(const std::string& given) override {
        std::string path = given;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (kind_of(path) == entry_kind::missing)
            return {};
        for (const auto& [from, to] : links) {
            if (path == from || path.starts_with(from + "/"))
                return to + path.substr(from.size());
        }
        return path;
    }
    void add(const std::string& dir, const std::string& name, entry_kind kind) {
        kinds[dir + "/" + name] = kind;
        dirs[dir].push_back(name);
    }
    // A file or an empty directory at path, with the directories above it
    // up to one already there.
    void put(const std::string& path, entry_kind kind = entry_kind::file) {
        std::size_t slash = path.rfind('/');
        std::string dir = path.substr(0, slash);
        if (!dir.empty() && kind_of(dir) == entry_kind::missing)
            put(dir, entry_kind::directory);
        if (kind_of(path) == entry_kind::missing)
            add(dir, path.substr(slash + 1), kind);
        if (kind == entry_kind::directory)
            (void)dirs[path];
    }
};

// Of names that differ only in case, the first in byte order of the kind
// wanted, whatever order the directory lists them in.
TEST(name_resolver, the_first_name_in_byte_order_wins_in_any_listing_order) {
    for (bool reversed : {false, true}) {
        listed_tree tree;
        tree.kinds["/r"] = entry_kind::directory;
        std::vector<std::pair<std::string, entry_kind>> entries = {
            {"Main.asm", entry_kind::file},      {"MAIN.asm", entry_kind::file},
            {"MAIN.ASM", entry_kind::directory}, {"main.ASM", entry_kind::file},
            {"main.asm0", entry_kind::file},     {"SRC", entry_kind::file},
            {"src", entry_kind::directory},      {"Src", entry_kind::directory},
        };
        if (reversed)
            std::reverse(entries.begin(), entries.end());
        for (const auto& [name, kind] : entries)
            tree.add("/r", name, kind);
        tree.add("/r/Src", "a.asm", entry_kind::file);
        tree.add("/r/src", "b.asm", entry_kind::file);
        path_options options;
        options.source_root = "/r";
        name_resolver names(options, &tree);
        std::string error;
        ASSERT_TRUE(names.open(error)) << error;
        EXPECT_EQ(names.resolve("mAiN.AsM"), "MAIN.asm") << reversed; // MAIN.ASM is a directory
        EXPECT_EQ(names.resolve("sRc/A.ASM"), "Src/a.asm") << reversed;
        EXPECT_EQ(names.resolve("SRC/B.ASM"), "SRC/B.ASM") << reversed; // Src has no b.asm
        EXPECT_EQ(names.resolve("MAIN.ASM0"), "main.asm0") << reversed;
    }
}

// A name as long as the stream allows (79 bytes) may have been cut: where
// it is no file, the one file below whose path begins with it is shown, in
// any folder depth; none, or several, leave it as it came.  A shorter name,
// or one that is a file, is never completed, and the search stays inside
// the root and within its bounds.
TEST(name_resolver, a_name_cut_at_the_limit_is_completed_to_the_one_file) {
    const std::size_t limit = 79;
    auto cut = [&](const std::string& s) { return s.substr(0, limit); };
    listed_tree tree;
    tree.put("/r", entry_kind::directory);
    // Cut inside a folder's name, two folders above the file.
    const std::string one = "src/deep/" + std::string(75, 'a') + "/inner/one.asm";
    tree.put("/r/" + one);
    // Cut inside a folder that holds two files, and before what tells two
    // folders apart.
    const std::string two = "two/" + std::string(80, 'b');
    tree.put("/r/" + two + "/x.asm");
    tree.put("/r/" + two + "/y.asm");
    const std::string sib = "sib/" + std::string(75, 'c');
    tree.put("/r/" + sib + "1/a.asm");
    tree.put("/r/" + sib + "2/b.asm");
    // A file of exactly 79 bytes, which a longer one begins with.
    const std::string exact = "ex/" + std::string(72, 'd') + ".asm";
    tree.put("/r/" + exact);
    tree.put("/r/" + exact + ".orig");
    // Cut inside the file's own name, and just behind a '/'.
    const std::string file = "f/" + std::string(80, 'e') + ".asm";
    tree.put("/r/" + file);
    const std::string slash = "g/" + std::string(76, 'g') + "/only.asm";
    tree.put("/r/" + slash);
    // A folder beside an empty one.
    const std::string empty = "em/" + std::string(76, 'k');
    tree.put("/r/" + empty + "1/z.asm");
    tree.put("/r/" + empty + "2", entry_kind::directory);
    // Links that lead out of the root, to the only file that would match:
    // the folder the cut name ends in, and the folder it names whole.
    const std::string out = "out/" + std::string(80, 'o');
    tree.put("/r/" + out + "/z.asm");
    tree.links["/r/out"] = "/elsewhere";
    const std::string lnk = "lnk/" + std::string(74, 'l') + "/";
    tree.put("/r/" + lnk + "z.asm");
    tree.links["/r/" + lnk.substr(0, lnk.size() - 1)] = "/elsewhere/l";
    // A file beside a file and a folder whose links lead out, and beside
    // what is neither file nor folder (a dangling link): the one inside is
    // the one.
    const std::string half = "half/" + std::string(80, 'q');
    tree.put("/r/" + half + "/in.asm");
    tree.add("/r/" + half, "a-dangling-link", entry_kind::missing);
    tree.put("/r/" + half + "/away.asm");
    tree.put("/r/" + half + "/away/z.asm");
    tree.links["/r/" + half + "/away.asm"] = "/elsewhere/away.asm";
    tree.links["/r/" + half + "/away"] = "/elsewhere/away";
    // A name in the root itself, with no '/' in it.
    const std::string top = "top" + std::string(80, 'n') + ".asm";
    tree.put("/r/" + top);
    // Cut just where a folder's name ends: that folder is a candidate.
    const std::string whole = "whole/" + std::string(73, 'u');
    tree.put("/r/" + whole + "/only.asm");
    // A folder that cannot be read: nothing in it can be told apart.
    const std::string unreadable = "unr/" + std::string(80, 'v');
    tree.put("/r/unr", entry_kind::directory);
    tree.dirs.erase("/r/unr");
    // A folder of the name that is not there: the file beside it, that
    // begins like the cut, is not the name's.
    const std::string wrong = "wrong/gone/" + std::string(68, 'm');
    tree.put("/r/wrong/" + std::string(70, 'm') + ".asm");
    // A name that ends in "." or "..": no start of a name, and the folder
    // before it holds the only hidden file.
    const std::string dot = "dots/" + std::string(72, 'x') + "/.";
    const std::string dotdot = "dots/" + std::string(71, 'x') + "/..";
    tree.put("/r/dots/" + std::string(72, 'x') + "/a.asm");
    tree.put("/r/dots/" + std::string(71, 'x') + "/a.asm");
    tree.put("/r/dots/.hidden.asm");
    tree.put("/r/.hidden.asm");
    // A file beside folders the search cannot read or go down in: it is
    // not known to be the only one.
    const std::string beside = "beside/" + std::string(72, 'y');
    tree.put("/r/" + beside + "_/a.asm");
    tree.put("/r/" + beside + "_/b", entry_kind::directory);
    tree.dirs.erase("/r/" + beside + "_/b");
    std::string deep = "deep/" + std::string(74, 'z');
    tree.put("/r/" + deep + "_/a.asm");
    std::string chain = "/r/" + deep + "_/b";
    for (int i = 0; i < 17; ++i)
        chain += "/" + std::to_string(i);
    tree.put(chain + "/f.asm");
    // Two files found, the search reads no more folders.
    const std::string early = "early/" + std::string(73, 'r');
    tree.put("/r/" + early + "/a.asm");
    tree.put("/r/" + early + "/b.asm");
    tree.put("/r/" + early + "/c/d.asm");
    // A file outside the root, named absolutely or through "..".
    const std::string outside = "/elsewhere/" + std::string(80, 's') + "/x.asm";
    tree.put(outside);
    tree.put("/r2/" + std::string(80, 't') + "/x.asm");
    // Chains of folders below the cut: 16 are searched, 17 are too deep.
    std::string chain16 = "deep16/" + std::string(72, 'h') + "_x";
    std::string chain17 = "deep17/" + std::string(72, 'h') + "_x";
    for (int i = 2; i <= 17; ++i) {
        chain17 += "/" + std::to_string(i);
        if (i <= 16)
            chain16 += "/" + std::to_string(i);
    }
    chain16 += "/f.asm";
    chain17 += "/f.asm";
    tree.put("/r/" + chain16);
    tree.put("/r/" + chain17);
    // Folders of many names: 4096 names in all are looked at (the folder
    // that matches, the 4094 in it and the file), and not one more; the
    // same where the names that match are many (4095 empty folders and
    // the file, or one folder more).
    const std::string flat = "flat/" + std::string(74, 'p');
    const std::string flatter = "flatter/" + std::string(71, 'p');
    for (int i = 0; i < 4095; ++i) {
        tree.put("/r/" + flat + "_" + std::to_string(i), entry_kind::directory);
        tree.put("/r/" + flatter + "_" + std::to_string(i), entry_kind::directory);
    }
    tree.put("/r/" + flat + "_f.asm");
    tree.put("/r/" + flatter + "_f.asm");
    tree.put("/r/" + flatter + "_4095", entry_kind::directory);
    const std::string wide = "wide/" + std::string(74, 'w');
    const std::string wider = "wider/" + std::string(73, 'w');
    for (int i = 0; i < 4094; ++i) {
        tree.put("/r/" + wide + "_/e" + std::to_string(i), entry_kind::directory);
        tree.put("/r/" + wider + "_/e" + std::to_string(i), entry_kind::directory);
    }
    tree.put("/r/" + wide + "_/e0/f.asm");
    tree.put("/r/" + wider + "_/e0/f.asm");
    tree.put("/r/" + wider + "_/e4094", entry_kind::directory);

    path_options options;
    options.source_root = "/r";
    name_resolver names(options, &tree);
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    auto upper = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::string shorter = cut(one).substr(0, limit - 1);
    struct {
        std::string name;
        std::string shown;
        bool under_root;
        bool is_file;
    } cases[] = {
        {cut(one), one, true, true},
        {upper(cut(one)), one, true, true},  // case ignored, as for whole names
        {cut("/r/" + one), one, true, true}, // absolute, under the root
        {cut(two), cut(two), true, false},
        {cut(sib), cut(sib), true, false},
        {exact, exact, true, true},
        {cut(file), file, true, true},
        {cut(slash), slash, true, true},
        {cut(empty), empty + "1/z.asm", true, true},
        {cut(out), cut(out), true, false},
        {lnk, lnk, true, false},
        {cut(half), half + "/in.asm", true, true},
        {shorter, shorter, true, false},
        {cut(outside), cut(outside), false, false},
        {cut("../r2/" + std::string(80, 't')), cut("../r2/" + std::string(80, 't')), false, false},
        {cut(chain16), chain16, true, true},
        {cut(chain17), cut(chain17), true, false},
        {cut(wide), wide + "_/e0/f.asm", true, true},
        {cut(wider), cut(wider), true, false},
        {cut(flat), flat + "_f.asm", true, true},
        {cut(flatter), cut(flatter), true, false},
        {whole, whole + "/only.asm", true, true},
        {cut(top), top, true, true},
        {cut(unreadable), cut(unreadable), true, false},
        {wrong, wrong, true, false},
        {dot, dot, true, false},
        {dotdot, dotdot, true, false},
        {cut(beside), cut(beside), true, false},
        {cut(deep), cut(deep), true, false},
        {cut(early), cut(early), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name.size() == limit || c.name == shorter, true) << c.name;
        EXPECT_EQ(names.resolve(c.name), c.shown) << c.name;
        EXPECT_EQ(names.last_under_root(), c.under_root) << c.name;
        EXPECT_EQ(names.last_is_file(), c.is_file) << c.name;
    }
    // The search read no folder outside the root, through a link or
    // otherwise.  (A link's own folder may be read by the lookup of a
    // whole name, which finds names in another case there, but never keeps
    // what lies outside.)
    for (const auto& [dir, count] : tree.listed) {
        EXPECT_TRUE(dir == "/r" || dir.starts_with("/r/")) << dir;
        for (const std::string& link :
             {std::string("/r/out/"), "/r/" + lnk.substr(0, 78), "/r/" + half + "/away"})
            EXPECT_FALSE(dir.starts_with(link)) << dir;
    }
    // The search stops at the second file.
    EXPECT_EQ(tree.listed.count("/r/" + early + "/c"), 0U);

    // A whole run shows the file, relative to the root.
    dump_options dump;
    dump.paths.source_root = "/r";
    dump.format = output_format::sarif;
    memory_streams io(signature + file_record(cut(one)) + message_record(4, "error E1: x") + "\x7F",
                      100);
    ASSERT_EQ(run_dump(dump, io, error, &tree), exit_sound) << error;
    json log = json::parse(io.out);
    const json& where = log["runs"][0]["results"][0]["locations"][0]["physicalLocation"];
    EXPECT_EQ(where["artifactLocation"]["uri"], one);
    EXPECT_EQ(where["artifactLocation"]["uriBaseId"], "SRCROOT");

    // Without a root nothing is looked up, and no name is a known file,
    // nor relative to a root; mapped or not.
    path_options mapped;
    mapped.maps = {{"X:\\", ""}};
    for (const path_options& o : {path_options{}, mapped}) {
        name_resolver bare(o, nullptr);
        EXPECT_FALSE(bare.last_is_file()); // nothing resolved yet
        ASSERT_TRUE(bare.open(error));
        EXPECT_EQ(bare.resolve(cut(one)), cut(one));
        EXPECT_FALSE(bare.last_is_file());
        EXPECT_FALSE(bare.last_under_root());
        EXPECT_EQ(bare.resolve("X:\\" + one), o.maps.empty() ? "X:\\" + one : one);
        EXPECT_FALSE(bare.last_is_file());
        EXPECT_FALSE(bare.last_under_root());
    }
}

// Under the root "/" (whose names the resolver writes "//a/..."), a folder
// whose link leads to the root itself is not searched again: the one file
// beside it is the one.
TEST(name_resolver, a_link_to_the_root_itself_is_not_searched_again) {
    listed_tree tree;
    const std::string folder = std::string(80, 'a');
    tree.kinds["/"] = entry_kind::directory;
    tree.dirs["/"] = {"a"};
    tree.add("//a", folder, entry_kind::directory);
    tree.kinds["//a"] = entry_kind::directory;
    tree.add("//a/" + folder, "f.asm", entry_kind::file);
    tree.add("//a/" + folder, "up", entry_kind::directory); // not to be read
    tree.links["//a/" + folder + "/up"] = "/";
    path_options options;
    options.source_root = "/";
    name_resolver names(options, &tree);
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    const std::string name = "a/" + folder;
    EXPECT_EQ(names.resolve(name.substr(0, 79)), name + "/f.asm");
    EXPECT_TRUE(names.last_is_file());
    EXPECT_EQ(tree.listed.count("//a/" + folder + "/up"), 0U);
}

// A case-blind file system (as on Windows) finds a name in any case at
// once: what is shown is the name as it stores it, unless a link stands in
// the way.
class case_blind_tree final : public file_tree {
  public:
    std::map<std::string, std::pair<std::string, entry_kind>> entries; // by folded path

    static std::string folded(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    void add(const std::string& stored, entry_kind kind, const std::string& real = "") {
        entries[folded(stored)] = {real.empty() ? stored : real, kind};
    }
    entry_kind kind_of(const std::string& path) override {
        auto it = entries.find(folded(path));
        return it == entries.end() ? entry_kind::missing : it->second.second;
    }
    bool list(const std::string&, std::vector<std::string>&) override { return false; }
    std::string real_path(const std::string& path) override {
        auto it = entries.find(folded(path));
        return it == entries.end() ? std::string() : it->second.first;
    }
    std::string stored_name(const std::string& path) override {
        std::string real = real_path(path);
        return real.size() == path.size() ? real : path;
    }
};

TEST(name_resolver, a_case_blind_file_system_gives_its_stored_names) {
    case_blind_tree tree;
    tree.add("/r", entry_kind::directory);
    tree.add("/r/Src", entry_kind::directory);
    tree.add("/r/Src/Main.asm", entry_kind::file);
    tree.add("/r/Lnk.asm", entry_kind::file, "/r/Src/Main.asm"); // a link
    path_options options;
    options.source_root = "/R";
    name_resolver names(options, &tree);
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    for (const char* name : {"SRC/MAIN.ASM", "src/main.asm", "SRC/./x/../MAIN.ASM"})
        EXPECT_EQ(names.resolve(name), "Src/Main.asm") << name;
    EXPECT_EQ(names.resolve("LNK.ASM"), "LNK.ASM");
    EXPECT_TRUE(names.last_under_root());

    // A whole run looks names up in the tree it is handed, not on disk.
    dump_options dump;
    dump.paths.source_root = "/R";
    memory_streams io(
        signature + file_record("SRC/MAIN.ASM") + message_record(4, "error E1: x") + "\x7F", 100);
    ASSERT_EQ(run_dump(dump, io, error, &tree), exit_sound) << error;
    EXPECT_EQ(io.out, "Src/Main.asm:4:1: error E1: x\n");
}

// A directory far larger than a cached one used to be is listed once, and
// every wrong-case name in it is found from that one listing.
TEST(name_resolver, a_large_directory_is_listed_once) {
    listed_tree tree;
    tree.kinds["/r"] = entry_kind::directory;
    for (int i = 0; i < 70000; ++i)
        tree.add("/r", "file" + std::to_string(i) + ".asm", entry_kind::file);
    path_options options;
    options.source_root = "/r";
    name_resolver names(options, &tree);
    std::string error;
    ASSERT_TRUE(names.open(error)) << error;
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i * 211);
        EXPECT_EQ(names.resolve("FILE" + n + ".ASM"), "file" + n + ".asm");
    }
    EXPECT_EQ(names.resolve("FILE70000.ASM"), "FILE70000.ASM");
    EXPECT_EQ(tree.listed["/r"], 1);
}

// What is kept of names is bounded in bytes as well as in entries: values
// of 100 kB each (a long --path-map TO) do not pile up.
TEST(name_memo, is_bounded_in_bytes) {
    name_memo<std::string> memo;
    int made = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string& v = memo.value("name" + std::to_string(i), [&] {
            ++made;
            return std::string(100000, 'x');
        });
        EXPECT_EQ(v.size(), 100000U);
        EXPECT_LE(memo.bytes(), std::size_t{1} << 20) << i;
    }
    EXPECT_EQ(made, 300);
    // A value larger than the whole bound is still given, and kept alone.
    EXPECT_EQ(memo.value("big", [] { return std::string(3u << 20, 'y'); }).size(), 3u << 20);
    EXPECT_EQ(memo.value("big", [] { return std::string(); }).size(), 3u << 20);
    EXPECT_EQ(memo.value("name0", [] { return std::string("again"); }), "again");
    EXPECT_LE(memo.bytes(), std::size_t{1} << 20);
}

TEST_F(checkout, a_root_that_is_no_directory_is_refused) {
    path_options options;
    options.source_root = (root_ / "io.asm").string();
    auto tree = system_file_tree();
    name_resolver names(options, tree.get());
    std::string error;
    EXPECT_FALSE(names.open(error));
    EXPECT_NE(error.find("is not a directory"), std::string::npos) << error;

    dump_options dump;
    dump.paths.source_root = (root_ / "nothing").string();
    memory_streams io(signature + "\x7F", 100);
    EXPECT_EQ(run_dump(dump, io, error), exit_usage);
}

// The checkout's names in every form: text, JSON Lines, SARIF, GitHub and
// GitLab.
TEST_F(checkout, every_form_names_the_checkouts_files) {
    std::string stream =
        signature + file_record("C:\\PROJ\\SRC\\MAIN.ASM") + message_record(12, "error E100: x") +
        file_record("C:\\proj\\inc\\DEFS.INC") + message_record(3, "warning W1: y") +
        file_record("io.asm") + message_record(7, "error E2: z") + "\x7F";
    const std::vector<std::string> want = {"src/main.asm", "inc/defs.inc", "io.asm"};
    auto run = [&](output_format form) {
        dump_options options;
        options.format = form;
        options.paths.maps = {{"C:\\PROJ\\", ""}};
        options.paths.source_root = root();
        memory_streams io(stream, 7);
        std::string err;
        EXPECT_EQ(run_dump(options, io, err), exit_sound) << err;
        return io.out;
    };
    std::istringstream text(run(output_format::text));
    std::istringstream jsonl(run(output_format::jsonl));
    json sarif = json::parse(run(output_format::sarif))["runs"][0];
    std::istringstream github(run(output_format::github));
    json gitlab = json::parse(run(output_format::gitlab));
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::string line;
        std::getline(text, line);
        EXPECT_EQ(line.substr(0, line.find(':')), want[i]);
        std::getline(jsonl, line);
        EXPECT_EQ(json::parse(line)["file"], want[i]);
        const json& where =
            sarif["results"][i]["locations"][0]["physicalLocation"]["artifactLocation"];
        EXPECT_EQ(where["uri"], want[i]);
        EXPECT_EQ(where["uriBaseId"], "SRCROOT");
        std::getline(github, line);
        EXPECT_NE(line.find(" file=" + want[i] + ","), std::string::npos) << line;
        EXPECT_EQ(gitlab[i]["location"]["path"], want[i]);
    }
    std::string root_uri = sarif["originalUriBaseIds"]["SRCROOT"]["uri"];
    EXPECT_EQ(root_uri.rfind("file:///", 0), 0U) << root_uri;
    EXPECT_EQ(root_uri.back(), '/');
}

// What code scanning asks of every rule and result.
TEST(run_dump, sarif_rules_and_results_are_complete) {
    std::string stream = signature + message_record(4, "") + file_record("A.ASM") +
                         message_record(1, "error E100: undefined") +
                         message_record(2, "fatal error A1000: cannot open") +
                         message_record(3, "Bad value") + message_record(5, "warning: w") + "\x7F";
    json run = json::parse(dump(stream, output_format::sarif).out)["runs"][0];
    const json& results = run["results"];
    ASSERT_EQ(results.size(), 5U);
    const char* levels[] = {"warning", "error", "error", "warning", "warning"};
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]["level"], levels[i]) << i;
        EXPECT_FALSE(results[i]["message"]["text"].get<std::string>().empty()) << i;
        EXPECT_EQ(results[i]["locations"].size(), 1U) << i;
        EXPECT_TRUE(results[i]["partialFingerprints"].contains("diagpipe/v1")) << i;
    }
    // An empty text says so; a message without a file has a place of its own.
    EXPECT_EQ(results[0]["message"]["text"], empty_text);
    const json& nowhere = results[0]["locations"][0]["physicalLocation"];
    EXPECT_EQ(nowhere["artifactLocation"]["uri"], no_file_name);
    EXPECT_EQ(nowhere["region"]["startLine"], 4);
    EXPECT_FALSE(nowhere["artifactLocation"].contains("uriBaseId"));

    std::set<std::string> rule_ids;
    // A rule's level is its first message's, a warning without a word.
    const std::map<std::string, std::string> rule_levels = {{"diagpipe-message", "warning"},
                                                            {"E100", "error"},
                                                            {"A1000", "error"},
                                                            {"diagpipe-warning", "warning"}};
    for (const json& rule : run["tool"]["driver"]["rules"]) {
        rule_ids.insert(rule["id"]);
        EXPECT_EQ(rule["defaultConfiguration"]["level"], rule_levels.at(rule["id"])) << rule["id"];
        for (const char* field : {"shortDescription", "fullDescription", "help"})
            EXPECT_FALSE(rule[field]["text"].get<std::string>().empty()) << rule["id"] << field;
        EXPECT_TRUE(rule["defaultConfiguration"].contains("level")) << rule["id"];
    }
    EXPECT_EQ(rule_ids,
              (std::set<std::string>{"diagpipe-message", "E100", "A1000", "diagpipe-warning"}));
}

// A fingerprint follows a message that moves to another line, and tells two
// identical messages of one file apart; GitLab's are the same.
TEST(run_dump, fingerprints_survive_moves_and_tell_repeats_apart) {
    auto prints = [](const std::string& records, output_format form) {
        std::string out = dump(signature + records + "\x7F", form).out;
        std::vector<std::string> got;
        json parsed = json::parse(out);
        if (form == output_format::sarif) {
            for (const json& r : parsed["runs"][0]["results"])
                got.push_back(r["partialFingerprints"]["diagpipe/v1"]);
        } else {
            for (const json& r : parsed)
                got.push_back(r["fingerprint"]);
        }
        return got;
    };
    for (output_format form : {output_format::sarif, output_format::gitlab}) {
        auto before =
            prints(file_record("A.ASM") + message_record(10, "error E1: x") +
                       message_record(20, "error E1: x") + message_record(30, "warning W: y"),
                   form);
        auto moved =
            prints(file_record("A.ASM") + message_record(11, "error E1: x") +
                       message_record(25, "error E1: x") + message_record(90, "warning W: y"),
                   form);
        auto other_file = prints(file_record("B.ASM") + message_record(10, "error E1: x"), form);
        ASSERT_EQ(before.size(), 3U);
        EXPECT_EQ(before, moved);
        EXPECT_NE(before[0], before[1]);
        EXPECT_NE(before[0], other_file[0]);
        EXPECT_EQ(before[0].size(), 16U);
    }
}

// A file record with the empty name stands for no file wherever it comes:
// first, and again after a named file.
TEST(run_dump, an_empty_file_name_is_no_file_wherever_it_stands) {
    std::string stream = signature + file_record("") + message_record(1, "error E1: a") +
                         file_record("A.ASM") + message_record(2, "error E1: b") + file_record("") +
                         message_record(3, "error E1: c") + "\x7F";
    json report = json::parse(dump(stream, output_format::gitlab).out);
    ASSERT_EQ(report.size(), 3U);
    const char* paths[] = {"diagpipe-no-file", "A.ASM", "diagpipe-no-file"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(report[i]["location"]["path"], paths[i]) << i;
    json results = json::parse(dump(stream, output_format::sarif).out)["runs"][0]["results"];
    ASSERT_EQ(results.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                  paths[i] == std::string("A.ASM") ? "A.ASM" : no_file_name)
            << i;
    }
}

TEST(run_dump, gitlab_report_entries) {
    std::string stream = signature + message_record(2, "") + file_record("SRC\\A.ASM") +
                         message_record(1, "error E100: x") + message_record(7, "warning W2: y") +
                         message_record(9, "Bad value") + "\x7F";
    json report = json::parse(dump(stream, output_format::gitlab).out);
    ASSERT_EQ(report.size(), 4U);
    struct {
        const char* description;
        const char* check;
        const char* severity;
        const char* path;
        int line;
    } want[] = {
        // A text without a severity word is a warning by default.
        {"(no message text)", "diagpipe-message", "minor", "diagpipe-no-file", 2},
        {"error E100: x", "E100", "major", "SRC/A.ASM", 1},
        {"warning W2: y", "W2", "minor", "SRC/A.ASM", 7},
        {"Bad value", "diagpipe-message", "minor", "SRC/A.ASM", 9},
    };
    for (std::size_t i = 0; i < report.size(); ++i) {
        EXPECT_EQ(report[i]["description"], want[i].description) << i;
        EXPECT_EQ(report[i]["check_name"], want[i].check) << i;
        EXPECT_EQ(report[i]["severity"], want[i].severity) << i;
        EXPECT_EQ(report[i]["location"]["path"], want[i].path) << i;
        EXPECT_EQ(report[i]["location"]["lines"]["begin"], want[i].line) << i;
    }
    EXPECT_EQ(dump(signature + "\x7F", output_format::gitlab).out, "[]\n");
}

// The gate's status, for each level, only once all is written; a broken
// stream is still 2.
TEST(run_dump, fail_on_gives_a_status_of_its_own) {
    std::string warning_only =
        signature + file_record("A") + message_record(1, "warning W") + "\x7F";
    std::string with_error = signature + file_record("A") + message_record(1, "warning W") +
                             message_record(2, "fatal error F") + "\x7F";
    std::string other_only = signature + file_record("A") + message_record(1, "note") + "\x7F";
    struct {
        fail_level level;
        const std::string& stream;
        int status;
        plain_level plain = plain_level::warning; // a text without a severity word
    } cases[] = {
        {fail_level::never, with_error, exit_sound},
        {fail_level::error, with_error, exit_gate},
        {fail_level::error, warning_only, exit_sound},
        {fail_level::warning, warning_only, exit_gate},
        {fail_level::warning, other_only, exit_gate},
        {fail_level::error, other_only, exit_sound},
        {fail_level::warning, other_only, exit_sound, plain_level::note},
        {fail_level::error, other_only, exit_gate, plain_level::error},
    };
    for (const auto& c : cases) {
        dump_options options;
        options.fail_on = c.level;
        options.plain = c.plain;
        memory_streams io(c.stream, 3);
        std::string err;
        EXPECT_EQ(run_dump(options, io, err), c.status) << static_cast<int>(c.level);
        EXPECT_EQ(io.out.back(), '\n'); // the output was written first
    }
    dump_options options;
    options.fail_on = fail_level::warning;
    memory_streams cut(with_error.substr(0, with_error.size() - 1), 100);
    std::string err;
    EXPECT_EQ(run_dump(options, cut, err), exit_bad_stream);
}

TEST(summary_line, counts_with_their_words) {
    std::string stream = signature + file_record("A") + message_record(1, "error x") +
                         message_record(2, "error y") + message_record(3, "warning z") +
                         file_record("B") + message_record(4, "note") + file_record("A") +
                         message_record(5, "fatal error f") + "\x7F";
    dump_options options;
    options.summary = true;            // files are counted for the summary alone
    options.plain = plain_level::note; // "note" has no severity word: a note
    memory_streams io(stream, 5);
    std::string err;
    message_counts counts;
    ASSERT_EQ(run_dump(options, io, err, nullptr, &counts), exit_sound);
    EXPECT_EQ(summary_line(counts), "3 errors, 1 warning, 1 other message in 2 files");
    EXPECT_EQ(summary_line(message_counts{1, 0, 2, 1, false}),
              "1 error, 0 warnings, 2 other messages in 1 file");
    EXPECT_EQ(summary_line(message_counts{0, 0, 0, 0, false}),
              "0 errors, 0 warnings, 0 other messages in 0 files");
}

// Distinct files are counted up to 16384; a name seen before is not one
// more, at the bound or past it, and a new one past it makes "more than".
TEST(summary_line, files_are_counted_up_to_a_bound) {
    std::string many = signature;
    for (int i = 0; i < 16384; ++i) {
        many += file_record(std::string("F").append(std::to_string(i)));
        many += message_record(1, "error x");
    }
    struct {
        std::string tail;
        std::string summary;
    } cases[] = {
        {"", "16384 errors, 0 warnings, 0 other messages in 16384 files"},
        {file_record("F0") + message_record(1, "warning w") + file_record("F9") +
             message_record(1, "warning w"),
         "16384 errors, 2 warnings, 0 other messages in 16384 files"},
        // A text without a severity word is a warning by default.
        {file_record("F16384") + message_record(1, "note"),
         "16384 errors, 1 warning, 0 other messages in more than 16384 files"},
        {file_record("F16384") + message_record(1, "note") + file_record("F3") +
             message_record(1, "note"),
         "16384 errors, 2 warnings, 0 other messages in more than 16384 files"},
    };
    for (const auto& c : cases) {
        dump_options options;
        options.summary = true;
        options.check_only = true;
        memory_streams io(many + c.tail + "\x7F", 65536);
        std::string err;
        message_counts counts;
        ASSERT_EQ(run_dump(options, io, err, nullptr, &counts), exit_sound) << err;
        EXPECT_EQ(summary_line(counts), c.summary);
    }
}

TEST(run_dump, colour_marks_location_and_severity) {
    std::string stream = signature + file_record("A.ASM") + message_record(3, "error E1: x") +
                         message_record(4, "warning W: y") + message_record(5, "fatal error: z") +
                         message_record(6, "plain") + "\x7F";
    dump_options options;
    options.color = true;
    memory_streams io(stream, 100);
    std::string err;
    ASSERT_EQ(run_dump(options, io, err), exit_sound);
    EXPECT_EQ(io.out, "\033[1mA.ASM:3:1:\033[0m \033[1;31merror\033[0m E1: x\n"
                      "\033[1mA.ASM:4:1:\033[0m \033[1;35mwarning\033[0m W: y\n"
                      "\033[1mA.ASM:5:1:\033[0m \033[1;31mfatal error\033[0m: z\n"
                      "\033[1mA.ASM:6:1:\033[0m plain\n");
}

} // namespace
} // namespace diagpipe::dump
