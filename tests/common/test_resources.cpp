// The pictures the windows draw: every name they load is carried, decodes as
// the kind its loader expects and has the size it is drawn at.
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/resources.h"
#include "support/testenv.h"

namespace {

// The three encodings the windows' loaders take. Read picks the reader from this value, so a new
// kind needs both a case there and a reader of its own.
enum class Kind { Png, Jpeg, Gif };

// One row of the expected table: the name FindResource is asked for, the reader that must accept
// its bytes, and the pixel size the window draws it at.
struct Expected {
    std::string name;
    Kind kind;
    int width;
    int height;
};

// Builds the table afresh on each call. Both the size test and the file count in
// TableHoldsTheFilesUnchanged use it, so a picture added to resources/ must also be added here.
std::vector<Expected> ExpectedPictures()
{
    std::vector<Expected> v = {
        {"BACKGROUND", Kind::Jpeg, 520, 420},
        {"BACKGROUND_FIN1", Kind::Png, 520, 420},
        {"BACKGROUND_FIN2", Kind::Png, 520, 420},
        {"BACKGROUND_CR", Kind::Png, 520, 420},
        {"CONNECTING", Kind::Png, 281, 41},
        {"APPLOGO", Kind::Png, 180, 50},
        {"OVT", Kind::Png, 135, 41},
        {"ANNOUNCEMENT", Kind::Png, 306, 32},
        {"TEXT_BULLETIN", Kind::Png, 207, 32},
        {"DOWNLINK", Kind::Png, 256, 26},
        {"UPLINK", Kind::Png, 200, 26},
        {"ANALYSIS", Kind::Png, 241, 40},
        {"UNUSE", Kind::Png, 520, 49},
        {"ALARMVER", Kind::Png, 520, 49},
        {"DOWNLOAD", Kind::Png, 169, 82},
        {"OPENCR", Kind::Png, 114, 25},
        {"DASH", Kind::Png, 34, 55},
        {"POINT", Kind::Png, 17, 14},
        {"MBPS", Kind::Png, 75, 32},
        {"KBPS", Kind::Png, 75, 32},
        {"GBPS", Kind::Png, 75, 32},
        {"RESULT_HINT", Kind::Png, 250, 79},
        {"BUTTON_R", Kind::Png, 200, 32},
        {"BUTTON_R_OVER", Kind::Png, 200, 32},
        {"LOADING", Kind::Gif, 57, 57},
        {"ROTATION", Kind::Gif, 105, 105},
    };
    for (const char* n : {"NOTICE_P1", "NOTICE_P2", "NOTICE_P3"}) v.push_back({n, Kind::Png, 520, 282});
    for (const char* n : {"TEXT_CONFIG", "TEXT_DOWNLINK", "TEXT_UPLINK", "TEXT_DOWNLINK_END", "TEXT_UPLINK_END"})
        v.push_back({n, Kind::Png, 193, 25});
    // q runs 0, 10, …, 100, which is eleven steps. That gives PERCENT_BAR_0 to PERCENT_BAR_100 and
    // PERCENT_0 to PERCENT_100, 22 rows in all.
    for (int q = 0; q <= 100; q += 10) {
        v.push_back({"PERCENT_BAR_" + std::to_string(q), Kind::Png, 482, 33});
        v.push_back({"PERCENT_" + std::to_string(q), Kind::Png, 59, 33});
    }
    // RESULT_HINT_0 to RESULT_HINT_9 are separate 8x11 pictures. The bare RESULT_HINT listed above
    // is 250x79.
    for (int d = 0; d <= 9; ++d) {
        v.push_back({"DIGIT_" + std::to_string(d), Kind::Png, 34, 55});
        v.push_back({"RESULT_HINT_" + std::to_string(d), Kind::Png, 8, 11});
    }
    for (const char* b : {"BUTTON_C", "BUTTON_P", "BUTTON_Q"}) {
        v.push_back({b, Kind::Png, 97, 41});
        v.push_back({std::string(b) + "_OVER", Kind::Png, 97, 41});
    }
    // BUTTON_N is also drawn at 91x41; it is stored at the larger size.
    for (const char* b : {"BUTTON_Y", "BUTTON_D", "BUTTON_N", "BUTTON_RT"}) {
        v.push_back({b, Kind::Png, 100, 41});
        v.push_back({std::string(b) + "_OVER", Kind::Png, 100, 41});
    }
    // 90 rows in all: the 26 listed, plus 3, 5, 22, 20, 6 and 8 from the loops.
    return v;
}

// A reader's verdict. On failure ok stays false and why says which check failed. width and height
// may already be set even when ok is false, because ReadPng fills them before its end check. Only
// ReadGif counts frames.
struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    int frames = 0; // GIF only
    std::string why;
};

// Big-endian 32-bit read: bytes 00 00 02 08 give 520. The top byte is widened to uint32_t before
// its shift by 24, and the others are promoted to int.
uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// PNG: signature, then IHDR first with its width and height.
Decoded ReadPng(const unsigned char* p, size_t n)
{
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Decoded d;
    // 33 bytes is the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13, CRC
    // 4. Each failure uses the comma operator, so why is set and then d is returned.
    if (n < 33 || std::memcmp(p, sig, 8) != 0) return d.why = "no PNG signature", d;
    // The first chunk's length field must read 13 and its type IHDR. Width then lies at offset 16
    // and height at 20.
    if (Be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return d.why = "IHDR is not first", d;
    d.width = int(Be32(p + 16));
    d.height = int(Be32(p + 20));
    // The file must end with IEND: a cut-off picture decodes to nothing.
    if (std::memcmp(p + n - 8, "IEND", 4) != 0) return d.why = "no IEND at the end", d;
    d.ok = true;
    return d;
}

// JPEG: SOI, then segments up to the first baseline or progressive frame header.
Decoded ReadJpeg(const unsigned char* p, size_t n)
{
    Decoded d;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return d.why = "no JPEG SOI", d;
    size_t i = 2;
    // Every segment is FF, a marker byte, then a big-endian length that counts its own two bytes
    // but not the marker. That is why the step is 2 + len.
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return d.why = "segment without a marker", d;
        unsigned char m = p[i + 1];
        size_t len = size_t(p[i + 2]) << 8 | p[i + 3];
        // At a frame header, offset 4 holds the sample precision, then height and width follow as
        // two big-endian bytes each. The i + 9 check covers the bytes up to i + 8.
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (i + 9 > n) break;
            d.height = p[i + 5] << 8 | p[i + 6];
            d.width = p[i + 7] << 8 | p[i + 8];
            d.ok = n >= 2 && p[n - 2] == 0xFF && p[n - 1] == 0xD9;
            if (!d.ok) d.why = "no EOI at the end";
            return d;
        }
        i += 2 + len;
    }
    // Reached when the walk runs past the end, or when a frame header is cut short.
    return d.why = "no frame header", d;
}

// GIF: header, logical screen, then walks the blocks to count the frames.
Decoded ReadGif(const unsigned char* p, size_t n)
{
    Decoded d;
    // 13 bytes covers the 6-byte header and the 7-byte logical screen descriptor. Width and height
    // are little-endian.
    if (n < 13 || (std::memcmp(p, "GIF89a", 6) != 0 && std::memcmp(p, "GIF87a", 6) != 0))
        return d.why = "no GIF header", d;
    d.width = p[6] | p[7] << 8;
    d.height = p[8] | p[9] << 8;
    size_t i = 13;
    // If the packed byte's top bit is set, a global colour table of 3 · 2^(N+1) bytes follows,
    // where N is its low three bits. With N = 7 that is 3 << 8 = 768 bytes.
    if (p[10] & 0x80) i += 3u << ((p[10] & 7) + 1);
    // Data sub-blocks are a length byte and that many bytes, repeated until a zero length byte.
    // The final ++i steps past that terminator.
    auto skipSubBlocks = [&] {
        while (i < n && p[i] != 0) i += 1 + p[i];
        ++i;
    };
    while (i < n) {
        // The trailer is accepted only after at least one image.
        if (p[i] == 0x3B) {
            d.ok = d.frames > 0;
            if (!d.ok) d.why = "no frame";
            return d;
        }
        // An extension: skip the introducer and its label, then its sub-blocks.
        if (p[i] == 0x21) {
            i += 2;
            skipSubBlocks();
        } else if (p[i] == 0x2C) {
            if (i + 10 > n) break;
            int fw = p[i + 5] | p[i + 6] << 8, fh = p[i + 7] | p[i + 8] << 8;
            int fx = p[i + 1] | p[i + 2] << 8, fy = p[i + 3] | p[i + 4] << 8;
            // Each frame must lie inside the logical screen. On a 57x57 screen, a frame at x = 1
            // that is 57 wide gives 58 > 57 and is refused.
            if (fx + fw > d.width || fy + fh > d.height) return d.why = "frame outside the screen", d;
            unsigned char flags = p[i + 9];
            i += 10;
            if (flags & 0x80) i += 3u << ((flags & 7) + 1);
            ++i; // LZW minimum code size
            skipSubBlocks();
            ++d.frames;
        } else {
            return d.why = "unknown block", d;
        }
    }
    return d.why = "no trailer", d;
}

Decoded Read(Kind k, const ResourceBlob& b)
{
    switch (k) {
    case Kind::Png: return ReadPng(b.data, b.size);
    case Kind::Jpeg: return ReadJpeg(b.data, b.size);
    case Kind::Gif: return ReadGif(b.data, b.size);
    }
    // Only a value outside the enum gets here: not ok, with an empty why.
    return {};
}

TEST(Resources, EveryPictureTheWindowsDrawIsCarriedAtItsSize)
{
    // SCOPED_TRACE adds the picture's name to every failure in this iteration. The ASSERT stops
    // the whole test at the first missing name, before *b could be used on null.
    for (const Expected& e : ExpectedPictures()) {
        SCOPED_TRACE(e.name);
        const ResourceBlob* b = FindResource(e.name.c_str());
        ASSERT_NE(b, nullptr);
        Decoded d = Read(e.kind, *b);
        EXPECT_TRUE(d.ok) << d.why;
        EXPECT_EQ(d.width, e.width);
        EXPECT_EQ(d.height, e.height);
        if (e.kind == Kind::Gif) EXPECT_GT(d.frames, 1) << "an animation needs more than one frame";
    }
}

TEST(Resources, WindowIconIsCarried)
{
    // The window icon is absent from ExpectedPictures, hence the + 1 in the file count. It must be
    // square and at least 32 pixels wide.
    const ResourceBlob* b = FindResource("aaaa");
    ASSERT_NE(b, nullptr);
    Decoded d = ReadPng(b->data, b->size);
    EXPECT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.width, d.height);
    EXPECT_GE(d.width, 32);
}

TEST(Resources, UnknownNamesGiveNothingAndCaseDoesNotMatter)
{
    EXPECT_EQ(FindResource("NO_SUCH_PICTURE"), nullptr);
    EXPECT_EQ(FindResource(""), nullptr);
    EXPECT_EQ(FindResource(nullptr), nullptr);
    // Matching is on whole names: a prefix of several names, or a number past the last digit,
    // finds nothing.
    EXPECT_EQ(FindResource("DIGIT_"), nullptr) << "a prefix is not a name";
    EXPECT_EQ(FindResource("DIGIT_10"), nullptr);
    ASSERT_NE(FindResource("BUTTON_N"), nullptr);
    // Case is ignored: either spelling returns the same entry pointer, not just equal bytes.
    EXPECT_EQ(FindResource("button_n"), FindResource("BUTTON_N"));
    EXPECT_EQ(FindResource("AAAA"), FindResource("aaaa"));
    EXPECT_NE(FindResource("BUTTON_N"), FindResource("BUTTON_N_OVER"));
}

// The table holds each file of resources/ byte for byte.
TEST(Resources, TableHoldsTheFilesUnchanged)
{
    std::string dir = velmora_test::SourceDir() + "/resources";
    DIR* dh = opendir(dir.c_str());
    ASSERT_NE(dh, nullptr) << dir;
    int files = 0;
    // Files without a dot, or with other extensions (which also covers "." and ".."), are skipped.
    // Each counted file is looked up by its name without the extension.
    while (dirent* ent = readdir(dh)) {
        std::string f = ent->d_name;
        size_t dot = f.rfind('.');
        if (dot == std::string::npos) continue;
        std::string ext = f.substr(dot);
        if (ext != ".png" && ext != ".jpg" && ext != ".gif") continue;
        SCOPED_TRACE(f);
        ++files;
        std::ifstream in(dir + "/" + f, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const ResourceBlob* b = FindResource(f.substr(0, dot).c_str());
        ASSERT_NE(b, nullptr);
        // Sizes are compared first, so the memcmp never reads past the shorter buffer.
        ASSERT_EQ(b->size, bytes.size());
        EXPECT_EQ(std::memcmp(b->data, bytes.data(), bytes.size()), 0);
    }
    closedir(dh);
    // 90 expected pictures plus the icon. Any file neither of those draws, or a drawn one that is
    // missing, changes the count.
    EXPECT_EQ(files, int(ExpectedPictures().size()) + 1) << "a picture no window draws, or one missing";
}

} // namespace
