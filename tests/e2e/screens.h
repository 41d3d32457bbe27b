#pragma once
// Recognises the main window's screens in a screenshot: by marker pixels
// (resources/markers.txt) for the screen itself, and by comparing whole
// pictures, drawn over the screen's background, where markers cannot tell
// pictures apart (the step texts, the percent figures, the result digits).
#include <string>

#include "xscreen.h"

namespace e2e {

struct Screen {
    int state = 0;         // screen state of the window; 0: none recognised
    std::string step;      // state 5: TEXT_CONFIG, TEXT_DOWNLINK, TEXT_UPLINK, ... ("" when unreadable)
    int percent = -1;      // state 5: the percent figure shown, -1 when unreadable
    bool operator==(const Screen& o) const { return state == o.state && step == o.step && percent == o.percent; }
    std::string Text() const;
};

Screen Classify(const xscreen::Image& shot);

// The picture's marker is at its place (x, y: its top-left corner).
bool Shows(const xscreen::Image& shot, const std::string& picture, int x, int y);

// The speed a result screen's row shows, as the digits read: "95.64 MBPS",
// "--.-- KBPS" style dashes, "?" for a slot that matches no picture.
std::string ResultSpeedText(const xscreen::Image& shot, bool upload);
// What the result screen should show for a report's speed figure (kbit/s,
// as the report's text gives it), worked out on its decimal digits.
std::string SpeedTextFor(const std::string& reportFigure);
// Pixels of the result screen's label area (time, serial, provider, FTP
// provider) that differ from the plain background: 0 when no label is drawn.
int ResultLabelPixels(const xscreen::Image& shot);
// Writes the screenshot as a PNG file (for a look after a failure).
bool SavePng(const xscreen::Image& shot, const std::string& path);

} // namespace e2e
