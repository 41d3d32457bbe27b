#pragma once
// What the main window's workers share and may hold past the window's end:
// the sink through which they reach the window, the echo chain of the
// latency probe, and the test sequence. The sink reaches the window only
// through the window's liveness token, so a worker that outlives the bounded
// join at close finds the window gone and touches nothing of it.
#include <vector>

#include "common/enginesink.h"
#include "common/liveness.h"
#include "common/sequencesink.h"
#include "net/latencyprobe.h"
#include "seq/testsequence.h"
#include "ui/velmora_3Dialog.h"

class velmora_3Dialog::Sink : public ZUMO::IEngineSink, public ZUMO::ISequenceSink {
public:
    explicit Sink(velmora_3Dialog& window) : m_window(&window), m_live(window.m_live.Watch()) {}

    // Runs fn(window) while the window lives; true when it ran. Keep fn
    // short: the window's destructor waits for it.
    template <class Fn>
    bool OnWindow(Fn&& fn) const
    {
        return m_live.IfAlive([&] { fn(*m_window); });
    }

    void UpdateProgress(int step, int percent) override
    {
        OnWindow([&](velmora_3Dialog& w) { w.UpdateProgress(step, percent); });
    }
    void MessageBox(const wxString& caption, const wxString& message) override
    {
        OnWindow([&](velmora_3Dialog& w) { w.MessageBoxByEvent(caption, message); });
    }
    void PostState(const wxString& procedure) override
    {
        OnWindow([&](velmora_3Dialog& w) { w.PostState(procedure); });
    }
    // The sequence's steps need no window of their own.
    void ver_check() override { sequence->ver_check(); }
    void show_agreement() override { sequence->show_agreement(); }
    // Always handed to the GUI thread: the message box must not be shown
    // with the token's lock held.
    void vShowErrorAndExit(int code) override
    {
        const auto c = static_cast<unsigned char>(code);
        OnWindow([c](velmora_3Dialog& w) { w.CallAfter([&w, c] { velmora_3Dialog::vShowErrorAndExit(&w, c); }); });
    }

    // One FTP run as gszFamily/gszDirection say, on the calling worker.
    int ftp_test();
    // The report upload of a family with the window's CPU sums.
    void send_http_c(const std::string& family);

    ZUMO::SEQ::TestSequence* sequence = nullptr;

private:
    velmora_3Dialog* m_window;
    ZUMO::Liveness::Weak m_live;
};

struct velmora_3Dialog::Engine {
    explicit Engine(velmora_3Dialog& window);

    Sink sink;
    ZUMO::NET::IcmpEchoChain chain;
    NetshProbe netsh;
    ZUMO::SEQ::TestSequence sequence;
};
