#pragma once
// The steps of the test sequence that the web-service calls hand back to the
// window: the version check, the terms screen and the fatal error exit. The
// main window implements them; tests record the calls.
namespace ZUMO {

class ISequenceSink {
public:
    virtual ~ISequenceSink() = default;
    // Compares the versions of the first answer and goes on to the terms or
    // a version screen.
    virtual void ver_check() = 0;
    virtual void show_agreement() = 0;
    // Shows the error box of `code` and closes the program.
    virtual void vShowErrorAndExit(int code) = 0;
};

} // namespace ZUMO
