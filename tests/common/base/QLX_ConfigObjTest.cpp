/*
 * Tests the tree of named fields and nested objects, from adding and typed reads through list
 * moves, copies and comparison to the binary form and the sealed file. BuildTree supplies the
 * awkward tree that several tests share, and Encode turns a tree into bytes for the decoder tests
 * to cut or alter. Tests of refused input compare the target with an earlier copy to show that a
 * failed decode or load left it alone. Compare is nonzero for equal trees, while adds, reads,
 * saves and loads answer 1 for success and 0 for refusal. The error callback and the QLX_SetDck
 * value belong to no object, so tests reset them before ending.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Report.h"

namespace {

// Collects reports while alive.
struct ReportCapture {
    struct Entry {
        std::uint32_t level;
        // A string of its own, so a test can still read the message long after the callback has
        // returned.
        std::string text;
    };
    std::vector<Entry> entries;
    // The address of this object is registered as the context, so a capture must stay where it was
    // built and must not be copied. Its destructor clears the callback outright and does not
    // restore an earlier one, so two captures must not overlap.
    ReportCapture() { QLX_SetErrorCallback(&Callback, this); }
    ~ReportCapture() { QLX_SetErrorCallback(nullptr, nullptr); }
    static int Callback(tagQLX_ERROR_DESCR *d, void *ctx)
    {
        // The context pointer is the capture itself, which is how a static function reaches the
        // list of entries.
        static_cast<ReportCapture *>(ctx)->entries.push_back({d->Level, d->Message});
        return 0;
    }
};

// Sizes the buffer from GetDataSize and fails the test if Serialize does not fit its output into
// exactly that many bytes. It uses EXPECT because the ASSERT macros need a function returning
// void.
std::vector<std::uint8_t> Encode(const QLX_ConfigObj &obj)
{
    std::vector<std::uint8_t> out(obj.GetDataSize());
    EXPECT_EQ(obj.Serialize(out.data(), static_cast<std::uint32_t>(out.size())), 1);
    return out;
}

// A nested tree with every kind of value, an empty and an absent value,
// a nameless field, repeated names and an empty nested object.
void BuildTree(QLX_ConfigObj &root)
{
    root.AddField("text", "hello world");
    root.AddField("empty", "");
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an
    // int, so negating it would not give an int constant.
    root.AddField("i32", std::int32_t(-2147483647 - 1));
    root.AddField("u32", std::uint32_t(4294967295u));
    root.AddField("u16", std::uint16_t(65535));
    root.AddField("u64", std::uint64_t(18446744073709551615ull));
    root.AddField(new QLX_Field(nullptr, "nameless"));
    root.AddField(new QLX_Field("novalue", nullptr));
    QLX_ConfigObj *cmd = root.AddConfigObj("Command");
    // The two escaped bytes are one UTF-8 character, so names and values are also tried with bytes
    // above 127. The space after them ends the hex escape.
    cmd->AddField("name", "a \xc3\xa9 b");
    cmd->AddField("name", "second");
    QLX_ConfigObj *trig = cmd->AddConfigObj("Trigger");
    trig->AddField("type", std::uint32_t(2));
    cmd->AddConfigObj("");
    root.AddConfigObj(nullptr);
}

TEST(QLX_ConfigObj, SizesAndCounts)
{
    QLX_ConfigObj obj("Params");
    ASSERT_EQ(obj.IsValid(), 1u);
    // An object costs 11 bytes of header (tag 1, name length 2, child count 4, body length 4) plus
    // its name with terminator: 11 + 7 = 18 for "Params".
    EXPECT_EQ(obj.GetDataSize(), 18u);
    EXPECT_EQ(obj.GetTotalFieldCount(), 1u);
    EXPECT_EQ(Encode(obj).size(), 18u);

    obj.AddField("ab", "xyz");             // 7 + 3 + 4
    QLX_ConfigObj *child = obj.AddConfigObj("c");
    child->AddField(new QLX_Field(nullptr, nullptr)); // 7
    // The child is an 11-byte header, 2 bytes for "c" and its terminator, and one bare field
    // header of 7 bytes. An absent name or value takes no bytes at all, not even a terminator.
    EXPECT_EQ(obj.GetDataSize(), 18u + 14u + (11u + 2u + 7u));
    // The count includes the object itself and goes through nested objects: Params, ab, c and the
    // nameless field inside c.
    EXPECT_EQ(obj.GetTotalFieldCount(), 4u);

    QLX_ConfigObj tree("root");
    BuildTree(tree);
    EXPECT_EQ(Encode(tree).size(), tree.GetDataSize());

    QLX_Field f("v");
    // Numbers are held as decimal text, so the length is that of "-5" with its terminator, 3.
    f.SetIntValue(-5);
    EXPECT_STREQ(f.GetValue(), "-5");
    EXPECT_EQ(f.GetValueLength(), 3u);
}

TEST(QLX_ConfigObj, DuplicateCheck)
{
    ReportCapture reports;
    QLX_ConfigObj obj("o");
    // The last argument turns the duplicate check on.
    EXPECT_EQ(obj.AddField("A", "1", 1), 1);
    EXPECT_EQ(obj.AddField("A", "2", 1), 0);
    EXPECT_EQ(obj.AddField("A", std::uint32_t(3), 1), 0);
    // A refused field is not taken over by the object, so the same pointer can be offered again
    // below. Once an add succeeds, the object is its parent and the test no longer deletes it.
    QLX_Field *mine = new QLX_Field("A", "4");
    EXPECT_EQ(obj.AddField(mine, 1), 0); // refused: still ours
    EXPECT_EQ(obj.AddField("B", mine, 1), 1);
    EXPECT_EQ(mine->GetParent(), &obj);
    EXPECT_EQ(obj.GetFieldCount(), 2u);
    // One report for each of the three refused adds. The successful ones report nothing.
    ASSERT_EQ(reports.entries.size(), 3u);
    EXPECT_EQ(reports.entries[0].level, std::uint32_t(QLX_LEVEL_DEBUG));
    EXPECT_EQ(reports.entries[0].text, "Duplicate field name - A");

    // Without the check a second "A" goes in behind the first. Lookup by name stops at the first
    // match, so the read below still gives "1".
    EXPECT_EQ(obj.AddField("A", "5", 0), 1);
    char buf[8];
    EXPECT_EQ(obj.GetField("A", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "1");
}

TEST(QLX_ConfigObj, TypedGetField)
{
    QLX_ConfigObj obj("o");
    obj.AddField("neg", std::int32_t(-7));
    obj.AddField("big", std::uint64_t(1ull << 40));
    obj.AddField("word", "abc");
    obj.AddField("u16max", std::uint16_t(65535));
    obj.AddField("long", "0123456789");
    obj.AddConfigObj("sub");

    // Each row gives, for the four integer types, whether the read succeeds and what it yields. A
    // negative number is read into unsigned types modulo their width: -7 becomes 65536 - 7 = 65529
    // in 16 bits. A positive number too large for the type is refused, as 1 << 40 is for
    // everything but 64 bits. Text, missing names and nested objects are refused for all four.
    struct Case {
        const char *name;
        int i32ok;
        std::int32_t i32;
        int u32ok;
        std::uint32_t u32;
        int u16ok;
        std::uint16_t u16;
        int u64ok;
        std::uint64_t u64;
    } cases[] = {
        {"neg", 1, -7, 1, 4294967289u, 1, 65529, 1, 18446744073709551609ull},
        {"big", 0, 0, 0, 0, 0, 0, 1, 1ull << 40},
        {"word", 0, 0, 0, 0, 0, 0, 0, 0},
        {"u16max", 1, 65535, 1, 65535, 1, 65535, 1, 65535},
        {"missing", 0, 0, 0, 0, 0, 0, 0, 0},
        {"sub", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The starting value 42 appears in no row, so an output that was written by mistake shows
        // up.
        std::int32_t i32 = 42;
        std::uint32_t u32 = 42;
        std::uint16_t u16 = 42;
        std::uint64_t u64 = 42;
        EXPECT_EQ(obj.GetField(c.name, &i32), c.i32ok);
        EXPECT_EQ(obj.GetField(c.name, &u32), c.u32ok);
        EXPECT_EQ(obj.GetField(c.name, &u16), c.u16ok);
        EXPECT_EQ(obj.GetField(c.name, &u64), c.u64ok);
        // a refused read keeps the caller's default
        EXPECT_EQ(i32, c.i32ok ? c.i32 : 42);
        EXPECT_EQ(u32, c.u32ok ? c.u32 : 42u);
        EXPECT_EQ(u16, c.u16ok ? c.u16 : 42);
        EXPECT_EQ(u64, c.u64ok ? c.u64 : 42u);
    }
    // A text read that does not fit is cut and still succeeds: five bytes hold "0123" and the
    // terminator. Unlike the numeric reads, a text read of a missing name does change the output,
    // to an empty string.
    char small[5] = "zzzz";
    EXPECT_EQ(obj.GetField("long", small, sizeof small), 1);
    EXPECT_STREQ(small, "0123");
    EXPECT_EQ(obj.GetField("missing", small, sizeof small), 0);
    EXPECT_STREQ(small, "");

    QLX_ConfigObj *sub = nullptr;
    EXPECT_EQ(obj.GetField("sub", &sub), 1);
    EXPECT_EQ(sub, obj.GetConfigObj("sub"));
    EXPECT_EQ(obj.GetField("word", &sub), 0); // a plain field is no object
    EXPECT_EQ(obj.GetConfigObj("word"), nullptr);
    EXPECT_EQ(obj.IsFieldExists("word"), 1);
    // Names are matched with regard to case.
    EXPECT_EQ(obj.IsFieldExists("Word"), 0);
    EXPECT_EQ(obj.IsFieldExists(nullptr), 0);
}

TEST(QLX_ConfigObj, FieldListOperations)
{
    QLX_ConfigObj obj("o");
    for (const char *n : {"a", "b", "c"})
        obj.AddField(n, n);
    QLX_FieldList *list = obj.GetFieldList();
    // Joins the names from head to tail into one string, with "-" for a null name. An empty name
    // adds nothing to it.
    auto order = [&] {
        std::string s;
        for (QLX_Field *f = list->GetHead(); f; f = f->GetNext())
            s += f->GetName() ? f->GetName() : "-";
        return s;
    };
    // The rows build on each other: every move starts from the order the previous row left, so a
    // row cannot be added or dropped without redoing the ones after it. Moving an item that is
    // already at the end in question succeeds and changes nothing, while an unknown or null name
    // gives 0.
    struct Case {
        int (QLX_FieldList::*op)(const char *);
        const char *name;
        int result;
        const char *after;
    } cases[] = {
        {&QLX_FieldList::MoveItemToTail, "c", 1, "abc"},
        {&QLX_FieldList::MoveItemUp, "a", 1, "abc"},
        {&QLX_FieldList::MoveItemDown, "c", 1, "abc"},
        {&QLX_FieldList::MoveItemToTail, "a", 1, "bca"},
        {&QLX_FieldList::MoveItemToHead, "a", 1, "abc"},
        {&QLX_FieldList::MoveItemDown, "a", 1, "bac"},
        {&QLX_FieldList::MoveItemUp, "c", 1, "bca"},
        {&QLX_FieldList::MoveItemUp, "x", 0, "bca"},
        {&QLX_FieldList::MoveItemToHead, nullptr, 0, "bca"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ((list->*c.op)(c.name), c.result);
        EXPECT_EQ(order(), c.after);
    }
    QLX_Field *f = nullptr;
    // With three fields the valid positions are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(list->GetItemByPos(3, &f), 0);
    EXPECT_EQ(list->DeleteItemByPos(3), 0);
    EXPECT_EQ(list->Count(), 3u);
    // An empty name can be looked up but does not count as a valid item name.
    obj.AddField("", "empty-named");
    EXPECT_EQ(list->IsItemValid(""), 0);
    EXPECT_NE(list->GetListItem(""), nullptr);
    QLX_Field *c = list->GetListItem("c");
    EXPECT_EQ(list->RemoveItem("c"), 1);
    EXPECT_EQ(c->GetNext(), nullptr); // handed back unlinked, ours to delete
    QLX_Destroy(c);
    // The empty-named field is still in the list at this point, but it leaves no trace in the
    // string.
    EXPECT_EQ(order(), "ba");
    EXPECT_EQ(list->DeleteItem("b"), 1);
    EXPECT_STREQ(list->GetNameByPos(0), "a");
    // Clear drops the fields and keeps the object's own name.
    EXPECT_EQ(obj.Clear(), 1);
    EXPECT_EQ(obj.GetFieldCount(), 0u);
    EXPECT_STREQ(obj.GetName(), "o");
}

TEST(QLX_ConfigObj, DeepCopyAndCompare)
{
    QLX_ConfigObj a("root");
    BuildTree(a);
    QLX_ConfigObj b(a);
    ASSERT_EQ(b.IsValid(), 1u);
    EXPECT_NE(a.Compare(&b), 0);
    // the copy is independent
    b.GetConfigObj("Command")->GetConfigObj("Trigger")->AddField("x", "1");
    EXPECT_EQ(a.Compare(&b), 0);
    EXPECT_EQ(a.GetConfigObj("Command")->GetConfigObj("Trigger")->GetFieldCount(), 1u);

    // Each change touches one aspect of a fresh copy, and the comparison must notice it from both
    // sides. For "kind" the nested Command is replaced by a plain field of the same name. It is
    // added at the tail and moved up once, past the nameless object, so that its position matches
    // the original and only the kind differs.
    struct Case {
        const char *what;
        void (*change)(QLX_ConfigObj &);
    } cases[] = {
        {"value", [](QLX_ConfigObj &o) { o.GetFieldList()->GetHead()->SetValue("other"); }},
        {"absent vs empty value", [](QLX_ConfigObj &o) { o.GetFieldList()->GetListItem("empty")->SetValue(nullptr); }},
        {"name", [](QLX_ConfigObj &o) { o.SetName("Root"); }},
        {"order", [](QLX_ConfigObj &o) { o.GetFieldList()->MoveItemToTail("text"); }},
        {"kind", [](QLX_ConfigObj &o) { o.GetFieldList()->DeleteItem("Command"); o.AddField("Command", "x"); o.GetFieldList()->MoveItemUp("Command"); }},
        {"removed child", [](QLX_ConfigObj &o) { o.GetFieldList()->DeleteTailItem(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QLX_ConfigObj changed(a);
        c.change(changed);
        EXPECT_EQ(a.Compare(&changed), 0);
        EXPECT_EQ(changed.Compare(&a), 0);
    }
}

TEST(QLX_ConfigObj, EncodeDecodeRoundTrip)
{
    QLX_ConfigObj a("root");
    BuildTree(a);
    std::vector<std::uint8_t> bytes = Encode(a);
    // The target begins with another name and a field of its own, to show that decoding replaces
    // the whole content instead of merging into it.
    QLX_ConfigObj b("old");
    b.AddField("stale", "1");
    ASSERT_EQ(b.Deserialize(bytes.data(), bytes.size()), 1);
    EXPECT_NE(a.Compare(&b), 0);
    EXPECT_STREQ(b.GetName(), "root");
    // Decoding must also set the parent links, which the byte form does not carry.
    EXPECT_EQ(b.GetConfigObj("Command")->GetParent(), &b);
    EXPECT_EQ(Encode(b), bytes);

    // a buffer one byte short is refused
    std::vector<std::uint8_t> shortBuf(bytes.size() - 1);
    EXPECT_EQ(a.Serialize(shortBuf.data(), static_cast<std::uint32_t>(shortBuf.size())), 0);
}

TEST(QLX_ConfigObj, DecoderRefusesBadInput)
{
    ReportCapture quiet;
    QLX_ConfigObj a("root");
    BuildTree(a);
    const std::vector<std::uint8_t> bytes = Encode(a);
    QLX_ConfigObj target("keep");
    target.AddField("k", "v");
    const QLX_ConfigObj before(target);

    // every truncation is refused and leaves the object as it was
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        std::uint32_t err = 0;
        ASSERT_EQ(target.Deserialize(bytes.data(), len, &err), 0) << len;
        EXPECT_EQ(err, std::uint32_t(QLX_CONFIG_ERR_FORMAT));
    }
    EXPECT_NE(target.Compare(&before), 0);
    // A refused decode is also reported, at error level.
    EXPECT_EQ(quiet.entries.back().level, std::uint32_t(QLX_LEVEL_ERROR));

    // trailing bytes
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(target.Deserialize(longer.data(), longer.size()), 0);

    // crafted headers
    auto obj = [](std::uint16_t nameLen, std::uint32_t count, std::uint32_t body) {
        // Builds a bare object header with its numbers in little-endian order: tag, 16-bit name
        // length, 32-bit child count, 32-bit body length. Each case then appends the name or child
        // bytes it needs.
        std::vector<std::uint8_t> v = {'O', std::uint8_t(nameLen), std::uint8_t(nameLen >> 8)};
        for (std::uint32_t x : {count, body})
            for (int i = 0; i < 4; ++i)
                v.push_back(std::uint8_t(x >> (8 * i)));
        return v;
    };
    // Each input breaks one rule of the format. Name lengths count the terminator, so a length of
    // 2 followed by "ab" has none, and 3 followed by 'a', 0, 0 has a zero too early. In "child
    // past body" the field needs 7 + 1 = 8 bytes while the body claims 7. In the last case the
    // body claims 8 and its only child uses 7.
    struct Case {
        const char *what;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"field at top", {'F', 0, 0, 0, 0, 0, 0}},
        {"huge count", obj(0, 0xFFFFFFFF, 0)},
        {"body past end", obj(0, 0, 0xFFFFFFF0)},
        {"name without terminator", [&] { auto v = obj(2, 0, 0); v.push_back('a'); v.push_back('b'); return v; }()},
        {"name with inner zero", [&] { auto v = obj(3, 0, 0); v.insert(v.end(), {'a', 0, 0}); return v; }()},
        {"unknown tag", [&] { auto v = obj(0, 1, 7); v.insert(v.end(), {'X', 0, 0, 0, 0, 0, 0}); return v; }()},
        {"child past body", [&] { auto v = obj(0, 1, 7); v.insert(v.end(), {'F', 0, 0, 1, 0, 0, 0, 0}); return v; }()},
        {"body longer than children", [&] { auto v = obj(0, 1, 8); v.insert(v.end(), {'F', 0, 0, 0, 0, 0, 0, 0}); return v; }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(target.Deserialize(c.data.data(), c.data.size()), 0);
    }
    // This has to come before the depth loop, where the 256-level input decodes and replaces the
    // content of the target.
    EXPECT_NE(target.Compare(&before), 0);

    // depth: 256 nested objects decode, 257 are refused
    for (std::uint32_t depth : {256u, 257u}) {
        // The outer object is level one, so the loop adds depth - 1 more below it.
        QLX_ConfigObj deep("d");
        QLX_ConfigObj *p = &deep;
        for (std::uint32_t i = 1; i < depth; ++i)
            p = p->AddConfigObj("d");
        std::vector<std::uint8_t> enc = Encode(deep);
        EXPECT_EQ(target.Deserialize(enc.data(), enc.size()), depth <= QLX_CONFIG_MAX_DEPTH ? 1 : 0) << depth;
    }
    std::uint32_t err = 0;
    // The claimed length is far beyond the real buffer, so the size limit has to be checked before
    // any byte is read. It has its own error code, apart from the one for bad format.
    EXPECT_EQ(target.Deserialize(bytes.data(), std::uint64_t(QLX_CONFIG_MAX_SIZE) + 1, &err), 0);
    EXPECT_EQ(err, std::uint32_t(QLX_CONFIG_ERR_TOOBIG));
}

TEST(QLX_ConfigObj, RandomByteFlipsNeverCrash)
{
    ReportCapture quiet;
    QLX_ConfigObj a("root");
    BuildTree(a);
    const std::vector<std::uint8_t> bytes = Encode(a);
    // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> v = bytes;
        // One to three changes a round. The XOR value lies between 1 and 255, so no single change
        // is a no-op.
        int flips = 1 + round % 3;
        for (int i = 0; i < flips; ++i)
            v[rng() % v.size()] ^= std::uint8_t(1 + rng() % 255);
        QLX_ConfigObj out("x");
        // Some altered inputs are still well formed, for example when only a letter of a value
        // changed, so success is allowed here.
        if (out.Deserialize(v.data(), v.size())) {
            EXPECT_EQ(out.GetDataSize(), v.size()); // what decodes re-encodes to the same size
        }
    }
}

} // namespace

namespace {

// The random suffix keeps concurrent runs apart, and anything left under the same name is removed
// first. The caller deletes the directory at the end of its test.
std::filesystem::path FreshDir(const char *tag)
{
    auto dir = std::filesystem::temp_directory_path() /
               (std::string("cbl_core_cfg_") + tag + "_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string.
std::string Slurp(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, because the damage test writes the same file again and again with different
// lengths.
void Spill(const std::filesystem::path &p, const std::string &bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(QLX_ConfigObj, SaveAndLoadSealedFile)
{
    ReportCapture reports;
    auto dir = FreshDir("save");
    auto file = dir / "cblith";
    QLX_ConfigObj a("UserConfig");
    BuildTree(a);
    ASSERT_EQ(a.Save(file.c_str(), "key one"), 1);
    // The saved file must be readable and writable by its owner and by nobody else.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string sealed = Slurp(file);
    EXPECT_EQ(sealed.find("hello world"), std::string::npos); // not in the clear

    QLX_ConfigObj b("b");
    ASSERT_EQ(b.Load(file.c_str(), "key one"), 1);
    EXPECT_NE(a.Compare(&b), 0);

    // saving again replaces the file and leaves no temporary beside it
    b.AddField("more", "1");
    ASSERT_EQ(b.Save(file.c_str(), "key one"), 1);
    // Exactly one directory entry remains, the saved file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    QLX_ConfigObj target("keep");
    const QLX_ConfigObj before(target);
    std::uint32_t err = 0;
    // A wrong key gives the same error code as a malformed file, whereas a file that is not there
    // gives the system's errno value.
    EXPECT_EQ(target.Load(file.c_str(), "key two", &err), 0);
    EXPECT_EQ(err, std::uint32_t(QLX_CONFIG_ERR_FORMAT));
    EXPECT_EQ(target.Load((dir / "absent").c_str(), "key one", &err), 0);
    EXPECT_EQ(err, std::uint32_t(ENOENT));
    // The key must not show up in the text of any report.
    for (const auto &r : reports.entries)
        EXPECT_EQ(r.text.find("key one"), std::string::npos) << r.text;
    // Saving does not create missing parent directories.
    EXPECT_EQ(a.Save((dir / "no" / "dir").c_str(), "k"), 0);
    std::filesystem::remove_all(dir);
}

TEST(QLX_ConfigObj, DamagedSealedFileNeverLoads)
{
    ReportCapture quiet;
    auto dir = FreshDir("damage");
    auto good = dir / "good";
    auto bad = dir / "bad";
    QLX_ConfigObj a("o");
    a.AddField("k", "v");
    ASSERT_EQ(a.Save(good.c_str(), "secret"), 1);
    const std::string bytes = Slurp(good);
    QLX_ConfigObj target("keep");
    target.AddField("x", "y");
    const QLX_ConfigObj before(target);
    // Every length from zero to one byte short of the whole file must be refused.
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        Spill(bad, bytes.substr(0, len));
        ASSERT_EQ(target.Load(bad.c_str(), "secret"), 0) << "truncated to " << len;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string flipped = bytes;
        // Inverts the lowest bit of one byte at a time, so the loop shows that no byte of the file
        // can change unnoticed.
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        Spill(bad, flipped);
        ASSERT_EQ(target.Load(bad.c_str(), "secret"), 0) << "flip at " << i;
    }
    EXPECT_NE(target.Compare(&before), 0);
    std::filesystem::remove_all(dir);
}

TEST(QLX_ConfigObj, BackupKeySetting)
{
    // Copied into a string, so the comparison at the end does not depend on a pointer whose
    // content may have changed in between.
    const std::string shipped = QLX_GetDck();
    EXPECT_FALSE(shipped.empty());
    EXPECT_EQ(QLX_SetDck("site key"), 1);
    EXPECT_STREQ(QLX_GetDck(), "site key");
    // A value of 2000 characters is refused and the previous one stays in force.
    EXPECT_EQ(QLX_SetDck(std::string(2000, 'k').c_str()), 0);
    EXPECT_STREQ(QLX_GetDck(), "site key");
    // Null brings back the initial value, which also keeps this test from affecting later ones.
    QLX_SetDck(nullptr);
    EXPECT_EQ(shipped, QLX_GetDck());
}

} // namespace
