#include "gCommon.h"

ZUMO::gCommon* gpCom = nullptr;

namespace ZUMO {

gCommon::gCommon() = default;

gCommon::~gCommon() = default;

} // namespace ZUMO
