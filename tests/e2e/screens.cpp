/*
 * Reads the program's window from a screenshot by comparing it with the program's own resource
 * pictures. Classify picks a screen state by checking one marker pixel per picture, in a fixed
 * order. For the progress screen it then reads the step text and percent figure by scoring whole
 * pictures blended over the background, through BestMatch and Distance. ResultSpeedText reads a
 * result row slot by slot the same way, while SpeedTextFor works out from a report's figure what
 * that row should show, so a test can compare the two. Pictures load once and stay cached for the
 * process.
 */
#include "screens.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include <wx/image.h>
#include <wx/log.h>

#include "support/markers.h"
#include "support/testenv.h"

namespace e2e {
namespace {

using velmora_test::Marker;
using velmora_test::Markers;

// A picture of the program, from resources/ (PNG with alpha, or the JPEG).
const wxImage& Picture(const std::string& name)
{
    // Cached by name for the whole process, including pictures that failed to load, so each file
    // is tried once; the returned references stay valid because map nodes never move.
    static std::map<std::string, wxImage> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    // Handlers are registered on first use; without them LoadFile cannot read PNG or JPEG.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    const std::string base = velmora_test::SourceDir() + "/resources/" + name;
    wxImage image;
    {
        // wxLogNull silences the error a missing PNG would log before the JPEG is tried.
        wxLogNull quiet;
        if (!image.LoadFile(base + ".png", wxBITMAP_TYPE_PNG)) image.LoadFile(base + ".jpg", wxBITMAP_TYPE_JPEG);
    }
    return cache.emplace(name, image).first->second;
}

// Extracts one 8-bit channel of a packed pixel: shift 16 gives red, 8 green, 0 blue.
int Channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xff); }

// How far the screen's rectangle at (x, y) is from `picture` drawn over
// `background` there (mean absolute difference per channel); an empty
// picture name scores the background alone.
double Distance(const xscreen::Image& shot, const wxImage& background, const std::string& picture, int x, int y,
                int width, int height)
{
    // A picture that did not load scores infinity, so it never wins in BestMatch.
    const wxImage* fg = picture.empty() ? nullptr : &Picture(picture);
    if (fg && !fg->IsOk()) return std::numeric_limits<double>::infinity();
    long long sum = 0;
    long long count = 0;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const int sx = x + col, sy = y + row;
            // Pixels outside the screenshot or the background are skipped, not counted.
            if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) continue;
            if (sx >= background.GetWidth() || sy >= background.GetHeight()) continue;
            double r = background.GetRed(sx, sy), g = background.GetGreen(sx, sy), b = background.GetBlue(sx, sy);
            if (fg && col < fg->GetWidth() && row < fg->GetHeight()) {
                // Alpha blending as the window would draw it: a = 1 gives the picture's pixel, a =
                // 0 the background's, and a picture without alpha is opaque.
                const double a = fg->HasAlpha() ? fg->GetAlpha(col, row) / 255.0 : 1.0;
                r = a * fg->GetRed(col, row) + (1 - a) * r;
                g = a * fg->GetGreen(col, row) + (1 - a) * g;
                b = a * fg->GetBlue(col, row) + (1 - a) * b;
            }
            const std::uint32_t p = shot.At(sx, sy);
            // The three channel differences are summed and rounded per pixel; dividing by 3 ×
            // count gives the mean per channel, so one pixel off by 3, 3 and 6 scores 12 / 3 = 4.
            sum += std::lround(std::abs(Channel(p, 16) - r) + std::abs(Channel(p, 8) - g) + std::abs(Channel(p, 0) - b));
            ++count;
        }
    // If no pixel lies inside both images, the score is infinity.
    return count ? static_cast<double>(sum) / (3.0 * count) : std::numeric_limits<double>::infinity();
}

// The candidate drawn at (x, y), "" for the bare background, "?" when none
// comes close (the drawing is something else).
std::string BestMatch(const xscreen::Image& shot, const wxImage& background, const std::vector<std::string>& names,
                      int x, int y, int width, int height, bool blankAllowed)
{
    std::string best = "?";
    double bestScore = 6.0;  // blending rounds; anything further off is not the picture
    // The blank background is scored first, so a picture must be strictly closer to replace it; on
    // a tie, the earlier candidate stays.
    if (blankAllowed) {
        const double s = Distance(shot, background, "", x, y, width, height);
        if (s < bestScore) {
            bestScore = s;
            best = "";
        }
    }
    for (const std::string& n : names) {
        const double s = Distance(shot, background, n, x, y, width, height);
        if (s < bestScore) {
            bestScore = s;
            best = n;
        }
    }
    return best;
}

std::string ResultBackground(const xscreen::Image& shot)
{
    // Only FIN2 is tested, by its marker; any other shot is taken as FIN1.
    return Shows(shot, "BACKGROUND_FIN2", 0, 0) ? "BACKGROUND_FIN2" : "BACKGROUND_FIN1";
}

} // namespace

bool Shows(const xscreen::Image& shot, const std::string& picture, int x, int y)
{
    // Markers maps a picture name to a pixel offset within it and the expected colour there; an
    // unknown name never shows.
    const auto it = Markers().find(picture);
    if (it == Markers().end()) return false;
    const Marker& m = it->second;
    const int mx = x + m.x, my = y + m.y;
    if (mx < 0 || my < 0 || mx >= shot.width || my >= shot.height) return false;
    // The tolerance is at least 2 per channel, whatever the marker gives.
    const int tol = std::max(m.tol, 2);
    const std::uint32_t p = shot.At(mx, my);
    return std::abs(Channel(p, 16) - m.r) <= tol && std::abs(Channel(p, 8) - m.g) <= tol &&
           std::abs(Channel(p, 0) - m.b) <= tol;
}

std::string Screen::Text() const
{
    std::string out = "screen " + std::to_string(state);
    // Only state 5 carries a step and a percent: state 5 with TEXT_UPLINK at 40 gives "screen 5
    // TEXT_UPLINK 40%".
    if (state == 5) out += " " + (step.empty() ? std::string("?") : step) + " " + std::to_string(percent) + "%";
    return out;
}

Screen Classify(const xscreen::Image& shot)
{
    Screen s;
    // A shot smaller than the window's 520 × 420 client area stays unrecognised, as state 0.
    if (shot.width < 520 || shot.height < 420) return s;
    // The first marker found decides, in this order; a shot matching none stays at state 0.
    if (Shows(shot, "DOWNLINK", 0, 56) && Shows(shot, "UPLINK", 0, 160))
        s.state = 6;
    else if (Shows(shot, "ANALYSIS", 152, 123))
        s.state = 12;
    else if (Shows(shot, "ANNOUNCEMENT", 194, 18))
        s.state = 4;
    else if (Shows(shot, "TEXT_BULLETIN", 293, 18))
        s.state = 8;
    else if (Shows(shot, "UNUSE", 0, 56))
        s.state = 1;
    else if (Shows(shot, "ALARMVER", 0, 56))
        s.state = 2;
    else if (Shows(shot, "BUTTON_Q", 420, 375) || Shows(shot, "BUTTON_Q_OVER", 420, 375))
        s.state = 5;
    else if (Shows(shot, "CONNECTING", 152, 180))
        s.state = 11;
    if (s.state != 5) return s;

    const wxImage& bg = Picture("BACKGROUND");
    static const std::vector<std::string> steps = {"TEXT_CONFIG", "TEXT_DOWNLINK", "TEXT_UPLINK",
                                                   "TEXT_DOWNLINK_END", "TEXT_UPLINK_END"};
    // blankAllowed is false, so a step area that matches no text within the threshold reads "?",
    // which is stored as "".
    const std::string step = BestMatch(shot, bg, steps, 15, 320, 193, 25, false);
    s.step = step == "?" ? "" : step;
    std::vector<std::string> figures;
    for (int p = 0; p <= 100; p += 10) figures.push_back("PERCENT_" + std::to_string(p));
    const std::string figure = BestMatch(shot, bg, figures, 440, 320, 59, 33, false);
    // Skips the 8 characters of "PERCENT_": "PERCENT_70" gives 70, and no match leaves -1.
    if (figure != "?") s.percent = std::atoi(figure.c_str() + 8);
    return s;
}

std::string ResultSpeedText(const xscreen::Image& shot, bool upload)
{
    const wxImage& bg = Picture(ResultBackground(shot));
    // The download row is at y 88 and the upload row at y 192; slots are 35 px apart.
    const int y = upload ? 192 : 88;
    std::vector<std::string> digits;
    for (int d = 0; d <= 9; ++d) digits.push_back("DIGIT_" + std::to_string(d));
    digits.push_back("DASH");
    // One 34 × 55 digit slot: a blank gives nothing, no match gives "?", DASH gives "-", and a
    // digit gives the last character of its name.
    auto slot = [&](int x, bool blankAllowed) {
        const std::string m = BestMatch(shot, bg, digits, x, y, 34, 55, blankAllowed);
        if (m.empty()) return std::string();
        if (m == "?") return std::string("?");
        if (m == "DASH") return std::string("-");
        return std::string(1, m.back());
    };
    std::string text;
    // The three leading slots may be blank, so 95.64 reads "95.64" without leading zeros; the slot
    // before the point is never blank.
    for (int x : {24, 59, 94}) text += slot(x, true);
    text += slot(129, false);
    // A point that is missing or unreadable shows as "?", not as a blank.
    const std::string point = BestMatch(shot, bg, {"POINT"}, 164, upload ? 232 : 128, 17, 14, true);
    text += point == "POINT" ? "." : "?";
    text += slot(179, false);
    text += slot(214, false);
    // The unit reads "?" when none of the three pictures matches.
    const std::string unit = BestMatch(shot, bg, {"KBPS", "MBPS", "GBPS"}, 260, upload ? 224 : 118, 75, 32, false);
    return text + " " + unit;
}

std::string SpeedTextFor(const std::string& reportFigure)
{
    // Worked on the decimal digits of the report's figure (kbit/s, two
    // decimals): n is the figure in hundredths.
    const std::string::size_type point = reportFigure.find('.');
    std::string whole = reportFigure.substr(0, point);
    std::string hundredths = point == std::string::npos ? "" : reportFigure.substr(point + 1);
    // Pads or cuts the decimals to two places: "5.5" gives "50" and "1.234" gives "23".
    hundredths = (hundredths + "00").substr(0, 2);
    // At most 12 whole digits keep n, the figure in hundredths, within 14 digits, well inside long
    // long.
    if (whole.empty() || whole.size() > 12 || whole.find_first_not_of("0123456789") != std::string::npos ||
        hundredths.find_first_not_of("0123456789") != std::string::npos)
        return "(not a figure: " + reportFigure + ")";
    // For example, "95640.12" gives n = 9564012.
    const long long n = std::stoll(whole + hundredths);
    // The unit moves the point: kbit/s as they are, Mbit/s three places, Gbit/s six.
    int shift = 3;
    const char* unit = "MBPS";
    // The bounds are in hundredths: 100000 is 1000 kbit/s and 100000000 is 1,000,000 kbit/s, so
    // 999.99 stays KBPS and 1000.00 becomes 1.00 MBPS.
    if (n >= 100000000LL) {
        shift = 6;
        unit = "GBPS";
    } else if (n < 100000LL) {
        shift = 0;
        unit = "KBPS";
    }
    // For example, 95640.12 kbit/s gives n 9564012, MBPS with shift 3 and scale 5, and a shown
    // value of 95.64012.
    const int scale = 2 + shift; // the shown value x is n / 10^scale
    // The digit at a place: the shown value times 10^power, cut to a whole
    // number, its last digit. The window holds that product in single
    // precision before it cuts, so a product just below a whole number, by
    // no more than half a step of single precision there, counts as that
    // whole number.
    auto digit = [&](int power, bool singlePrecision) {
        // Powers -3 to 2 pick the thousands down to the hundredths place: with n 9564012 and scale
        // 5, power 1 gives k 4, cut 956 and digit 6.
        const int k = scale - power; // product = n / 10^k
        long long ten = 1;
        for (int i = 0; i < k; ++i) ten *= 10;
        long long cut = n / ten; // k >= 0: power is at most 2, scale at least 2
        if (singlePrecision && k > 0) {
            // For 327689.99 kbit/s, power 2 gives cut 32768 and a gap of 0.001, within 2^(15−24) ≈
            // 0.00195 at a product near 32769, so cut becomes 32769 and the shown value is 327.69,
            // not 327.68.
            const long long gap = (cut + 1) * ten - n; // up to the next whole number, in 10^-k
            const long double product = static_cast<long double>(n) / ten;
            if (product > 0) {
                const int e = static_cast<int>(std::floor(std::log2(product)));
                if (static_cast<long double>(gap) / ten <= std::ldexp(1.0L, e - 24)) ++cut;
            }
        }
        return static_cast<int>(cut % 10);
    };
    const int thousands = digit(-3, true), hundreds = digit(-2, true), tens = digit(-1, true);
    const int units = digit(0, false); // cut as it is
    std::string text;
    // Leading zeros are dropped only above the units, and once a higher digit shows, lower zeros
    // show too: 5.5 shows "5.50" and 105 shows "105.00".
    const bool th = thousands != 0, hu = th || hundreds != 0, te = hu || tens != 0;
    if (th) text += std::to_string(thousands);
    if (hu) text += std::to_string(hundreds);
    if (te) text += std::to_string(tens);
    text += std::to_string(units) + "." + std::to_string(digit(1, true)) + std::to_string(digit(2, true));
    return text + " " + unit;
}

int ResultLabelPixels(const xscreen::Image& shot)
{
    const wxImage& bg = Picture(ResultBackground(shot));
    if (!bg.IsOk()) return -1;
    // Counts the pixels of the label rectangle (x 84–299, y 346–401) whose summed channel
    // difference from the background exceeds 24; a background that did not load gives -1.
    int differing = 0;
    for (int y = 346; y < 402; ++y)
        for (int x = 84; x < 300; ++x) {
            const std::uint32_t p = shot.At(x, y);
            const int d = std::abs(Channel(p, 16) - bg.GetRed(x, y)) + std::abs(Channel(p, 8) - bg.GetGreen(x, y)) +
                          std::abs(Channel(p, 0) - bg.GetBlue(x, y));
            if (d > 24) ++differing;
        }
    return differing;
}

bool SavePng(const xscreen::Image& shot, const std::string& path)
{
    // An empty shot writes nothing and returns false.
    if (shot.width <= 0 || shot.height <= 0) return false;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    wxImage out(shot.width, shot.height);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const std::uint32_t p = shot.At(x, y);
            out.SetRGB(x, y, Channel(p, 16), Channel(p, 8), Channel(p, 0));
        }
    // Silences the message a failed save would log; the return value still reports the failure.
    wxLogNull quiet;
    return out.SaveFile(path, wxBITMAP_TYPE_PNG);
}

} // namespace e2e
