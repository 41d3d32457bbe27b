// The pictures as the windows' loaders see them: decoded by wx, at their size,
// see-through where they are drawn over another picture, and with the marker
// colours of resources/markers.txt where the screenshot tests look for them.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "common/resources.h"
#include "support/testenv.h"

namespace {

struct Marker {
    std::string name, kind;
    int width = 0, height = 0, x = 0, y = 0, patch = 0, r = 0, g = 0, b = 0, tol = 0;
};

std::vector<Marker> ReadMarkers()
{
    std::vector<Marker> v;
    std::ifstream in(velmora_test::SourceDir() + "/resources/markers.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Marker m;
        s >> m.name >> m.kind >> m.width >> m.height >> m.x >> m.y >> m.patch >> m.r >> m.g >> m.b >> m.tol;
        if (s) v.push_back(m);
    }
    return v;
}

wxBitmapType TypeOf(const std::string& kind)
{
    if (kind == "jpg") return wxBITMAP_TYPE_JPEG;
    if (kind == "gif") return wxBITMAP_TYPE_GIF;
    return wxBITMAP_TYPE_PNG;
}

wxImage Decode(const Marker& m, int index = -1)
{
    const ResourceBlob* b = FindResource(m.name.c_str());
    if (!b) return wxImage();
    wxMemoryInputStream in(b->data, b->size);
    return wxImage(in, TypeOf(m.kind), index);
}

void ExpectColour(const wxImage& img, int x, int y, const Marker& m, int tol)
{
    ASSERT_TRUE(x >= 0 && y >= 0 && x < img.GetWidth() && y < img.GetHeight());
    EXPECT_NEAR(img.GetRed(x, y), m.r, tol);
    EXPECT_NEAR(img.GetGreen(x, y), m.g, tol);
    EXPECT_NEAR(img.GetBlue(x, y), m.b, tol);
    if (img.HasAlpha()) {
        EXPECT_EQ(img.GetAlpha(x, y), 255);
    }
}

class PicturesWx : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxInitAllImageHandlers(); }
};

TEST_F(PicturesWx, EveryPictureDecodesAtItsSizeWithItsMarker)
{
    std::vector<Marker> markers = ReadMarkers();
    ASSERT_EQ(markers.size(), 91u) << "markers.txt lists every picture";
    for (const Marker& m : markers) {
        SCOPED_TRACE(m.name);
        wxImage img = Decode(m);
        ASSERT_TRUE(img.IsOk());
        EXPECT_EQ(img.GetWidth(), m.width);
        EXPECT_EQ(img.GetHeight(), m.height);
        ExpectColour(img, m.x, m.y, m, m.tol);
    }
}

// An animation keeps its marker still in every frame, and has more than one frame.
TEST_F(PicturesWx, AnimationsCarryTheirMarkerInEveryFrame)
{
    for (const Marker& m : ReadMarkers()) {
        if (m.kind != "gif") continue;
        SCOPED_TRACE(m.name);
        const ResourceBlob* b = FindResource(m.name.c_str());
        ASSERT_NE(b, nullptr);
        wxMemoryInputStream in(b->data, b->size);
        int frames = wxImage::GetImageCount(in, wxBITMAP_TYPE_GIF);
        EXPECT_GT(frames, 1);
        for (int i = 0; i < frames; ++i) {
            wxImage img = Decode(m, i);
            ASSERT_TRUE(img.IsOk()) << "frame " << i;
            ExpectColour(img, m.x, m.y, m, 0);
        }
    }
}

// The small BUTTON_N pair is drawn scaled to 91x41; its marker survives the scaling.
TEST_F(PicturesWx, ScaledSmallButtonKeepsItsMarker)
{
    int checked = 0;
    for (const Marker& m : ReadMarkers()) {
        if (m.name != "BUTTON_N" && m.name != "BUTTON_N_OVER") continue;
        SCOPED_TRACE(m.name);
        wxImage img = Decode(m).Scale(91, 41, wxIMAGE_QUALITY_HIGH);
        ExpectColour(img, m.x * 91 / 100, m.y, m, 2);
        ++checked;
    }
    EXPECT_EQ(checked, 2) << "the pair's markers are missing";
}

// Pictures drawn over another picture let it show through around their content.
TEST_F(PicturesWx, OverlaysAreSeeThroughAroundTheirContent)
{
    const std::vector<std::string> opaque = {"BACKGROUND", "BACKGROUND_FIN1", "BACKGROUND_FIN2", "BACKGROUND_CR",
                                             "NOTICE_P1", "NOTICE_P2", "NOTICE_P3", "UNUSE", "ALARMVER", "APPLOGO",
                                             "LOADING", "ROTATION", "aaaa"};
    for (const Marker& m : ReadMarkers()) {
        bool isOpaque = false;
        for (const std::string& o : opaque) isOpaque |= o == m.name;
        // The hint's count tiles are whole, opaque tiles.
        if (isOpaque || m.name.rfind("RESULT_HINT_", 0) == 0) continue;
        SCOPED_TRACE(m.name);
        wxImage img = Decode(m);
        ASSERT_TRUE(img.HasAlpha());
        EXPECT_EQ(img.GetAlpha(0, 0), 0) << "the top-left corner is see-through";
    }
}

// Lowest row with a mostly opaque pixel, or -1.
int InkBottom(const wxImage& img)
{
    for (int y = img.GetHeight() - 1; y >= 0; --y)
        for (int x = 0; x < img.GetWidth(); ++x)
            if (!img.HasAlpha() || img.GetAlpha(x, y) >= 128) return y;
    return -1;
}

// The speed figures stand on one line: the digits (drawn at one height) and the
// point (drawn 40 rows lower) end on the same row, round digits overshooting by one.
TEST_F(PicturesWx, DigitsAndPointShareOneBaseline)
{
    Marker m;
    m.kind = "png";
    int lowest = 1000, highest = -1;
    for (int d = 0; d <= 9; ++d) {
        m.name = "DIGIT_" + std::to_string(d);
        int bottom = InkBottom(Decode(m));
        lowest = std::min(lowest, bottom);
        highest = std::max(highest, bottom);
    }
    EXPECT_GE(lowest, 40);
    EXPECT_LE(highest - lowest, 1);
    m.name = "POINT";
    int point = InkBottom(Decode(m)) + 40;
    EXPECT_GE(point, lowest);
    EXPECT_LE(point, highest);
}

} // namespace
