#pragma once
// The WMI collector: operating system, antivirus products, processor,
// installed updates, computer model and the system drive's free space,
// written into the shared state; a finish notice goes to the owner.
#include <functional>
#include <memory>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "platform/wmi.h"
#include "platform/wintypes.h"

namespace ZUMO {
class gCommon;

namespace WMI {

using Record = ZUMO::Platform::WmiProperty;

// Tells the owner that a run has ended. The finish event is queued to a
// window, so the window's side supplies the poster.
using FinishNotifier = std::function<void(wxEvtHandler* owner)>;

class wmiinfo {
public:
    explicit wmiinfo(wxEvtHandler* owner, FinishNotifier notify = {}) : m_pOwner(owner), m_notify(std::move(notify)) {}

    // The collector (the steps into gpCom). The backend is the live system
    // unless a test gives another.
    void GetWmiInfo();
    void GetWmiInfo(ZUMO::gCommon& com, const ZUMO::Platform::WmiBackend& backend);

    // One query; false when it fails. The records vector is emptied first.
    static bool Query(const ZUMO::Platform::WmiBackend& backend, const wxString& nameSpace, const wxString& query,
                      std::vector<Record>& records);

    // "root\SecurityCenter2" for 5.2 and 6.1 or later 6.x, else
    // "root\SecurityCenter".
    static wxString AntiVirusNamespace(DWORD major, DWORD minor);

    // Whoever receives wxEVT_COMMAND_WMI_FINISH; it must outlive the run
    // (the thread is a registered worker, joined before the window goes).
    wxEvtHandler* m_pOwner;

private:
    FinishNotifier m_notify;
};

// Thread body: one collector run for the owner window.
void vGetWmiInfo(wxEvtHandler* owner, FinishNotifier notify);

} // namespace WMI
} // namespace ZUMO
