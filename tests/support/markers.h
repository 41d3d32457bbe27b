#pragma once
// One recognisable pixel per picture of the program (resources/markers.txt):
// where it lies in the picture and its colour, with a tolerance.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/testenv.h"

namespace velmora_test {

struct Marker {
    int width = 0, height = 0, x = 0, y = 0, r = 0, g = 0, b = 0, tol = 0;
};

// By picture name; read once.
inline const std::map<std::string, Marker>& Markers()
{
    static const std::map<std::string, Marker> markers = [] {
        std::map<std::string, Marker> m;
        std::ifstream in(SourceDir() + "/resources/markers.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string name, kind;
            Marker k;
            int patch = 0;
            fields >> name >> kind >> k.width >> k.height >> k.x >> k.y >> patch >> k.r >> k.g >> k.b >> k.tol;
            if (fields) m[name] = k;
        }
        return m;
    }();
    return markers;
}

} // namespace velmora_test
