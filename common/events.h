#pragma once
// The program's own event types and the events that carry results from
// worker threads to the windows. Workers build an event, queue it to the
// window (wxQueueEvent) and never touch it again; the window's handler runs
// on the GUI thread.
#include <cstdint>

#include <wx/event.h>
#include <wx/string.h>

class MyMessageBoxEvent;
class MyUpdateProgressEvent;
class MyTraceRouteFinishEventv4;
class MyTraceRouteFinishEventv6;

// Created during static initialisation, in this order.
wxDECLARE_EVENT(wxEVT_COMMAND_UPDATE_PROGRESS, MyUpdateProgressEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_ANNOUNCE, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_VER_FAIL, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_VER_ALARM, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_UPDATE_STATUS, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_SHOW_SPEED_DATA, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_SHOW_RESULT, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_THREAD_DISABLE_ALL_IMG, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_BULLETIN, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_LICENSE, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_MY_MESSAGE_BOX, MyMessageBoxEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_WMI_FINISH, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MTR_V4_TIMER, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MTR_V6_TIMER, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_END_REPORT_TIMER, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_START_GAUGE_TIMER, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STOP_GAUGE_TIMER, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_UPDATE_TRACERT_GAUGE, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_TRACEROUTE_FINISH_V6, MyTraceRouteFinishEventv6);
wxDECLARE_EVENT(wxEVT_TRACEROUTE_FINISH_V4, MyTraceRouteFinishEventv4);

// A message box that a worker asks the window to show.
class MyMessageBoxEvent : public wxEvent {
public:
    explicit MyMessageBoxEvent(wxEventType type = wxEVT_MY_MESSAGE_BOX, int id = 0);
    MyMessageBoxEvent(const MyMessageBoxEvent& other);
    ~MyMessageBoxEvent() override;
    wxEvent* Clone() const override;

    wxString szCaption;
    wxString szMessage;
};

// Progress of the current step: iStep 0 upload, 1 download, 2 configuration.
class MyUpdateProgressEvent : public wxEvent {
public:
    explicit MyUpdateProgressEvent(wxEventType type = wxEVT_COMMAND_UPDATE_PROGRESS, int id = 0);
    MyUpdateProgressEvent(const MyUpdateProgressEvent& other);
    ~MyUpdateProgressEvent() override;
    wxEvent* Clone() const override;

    std::int32_t iPercent = 0;
    std::int32_t iStep = 0;
};

// What both echo results carry, filled by the echo classes (src/). A
// copy owns its texts, so an event crossing threads shares none.
class MyTraceRouteFinishEvent : public wxThreadEvent {
public:
    int index = 0;
    int iHop = 0;
    int TTL = 0;
    wxString szTime;
    std::uint32_t ulStatus = 0;
    std::uint32_t ulRoundTrip = 0;
    wxString szTarget;
    wxString ReturnIP;

protected:
    MyTraceRouteFinishEvent(wxEventType type, int id);
    MyTraceRouteFinishEvent(const MyTraceRouteFinishEvent& other);
};

// One IPv4 echo result: the shared fields and the reply's data size.
class MyTraceRouteFinishEventv4 : public MyTraceRouteFinishEvent {
public:
    explicit MyTraceRouteFinishEventv4(wxEventType type = wxEVT_TRACEROUTE_FINISH_V4, int id = 0);
    MyTraceRouteFinishEventv4(const MyTraceRouteFinishEventv4& other);
    wxEvent* Clone() const override;

    std::uint16_t usDataSize = 0;
};

// One IPv6 echo result: the shared fields alone, no data size.
class MyTraceRouteFinishEventv6 : public MyTraceRouteFinishEvent {
public:
    explicit MyTraceRouteFinishEventv6(wxEventType type = wxEVT_TRACEROUTE_FINISH_V6, int id = 0);
    MyTraceRouteFinishEventv6(const MyTraceRouteFinishEventv6& other);
    wxEvent* Clone() const override;
};
