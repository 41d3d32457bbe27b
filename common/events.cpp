/*
 * Defines the event type identifiers declared in events.h, together with the copy constructors and
 * Clone members of the program's own events. Clone returns a heap copy made by the class's copy
 * constructor, which is how a cloned event keeps its most derived type and its extra fields. Every
 * copy constructor copies the base event first, then copies numbers directly and rebuilds each
 * text through OwnCopy. As a result, a copy and its source share no string buffer.
 */
#include "common/events.h"

// One translation unit, so the types are taken from the counter in this order.
wxDEFINE_EVENT(wxEVT_COMMAND_UPDATE_PROGRESS, MyUpdateProgressEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_ANNOUNCE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_VER_FAIL, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_VER_ALARM, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_UPDATE_STATUS, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_SHOW_SPEED_DATA, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_SHOW_RESULT, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_THREAD_DISABLE_ALL_IMG, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_BULLETIN, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_LICENSE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_MY_MESSAGE_BOX, MyMessageBoxEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_WMI_FINISH, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MTR_V4_TIMER, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MTR_V6_TIMER, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_END_REPORT_TIMER, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_START_GAUGE_TIMER, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STOP_GAUGE_TIMER, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_UPDATE_TRACERT_GAUGE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_TRACEROUTE_FINISH_V6, MyTraceRouteFinishEventv6);
wxDEFINE_EVENT(wxEVT_TRACEROUTE_FINISH_V4, MyTraceRouteFinishEventv4);

namespace {
// A wxString with a buffer of its own, so an event crossing threads shares
// no text with the one left behind.
wxString OwnCopy(const wxString& text)
{
    // The text is rebuilt from its wide characters and explicit length, so the result gets a new
    // buffer and keeps any embedded zero characters.
    return wxString(text.wc_str(), text.length());
}
} // namespace

// wxEvent takes the id first and the type second, the reverse of this constructor's parameter
// order.
MyMessageBoxEvent::MyMessageBoxEvent(wxEventType type, int id) : wxEvent(id, type) {}

MyMessageBoxEvent::MyMessageBoxEvent(const MyMessageBoxEvent& other)
    : wxEvent(other), szCaption(OwnCopy(other.szCaption)), szMessage(OwnCopy(other.szMessage))
{
}

MyMessageBoxEvent::~MyMessageBoxEvent() = default;

wxEvent* MyMessageBoxEvent::Clone() const { return new MyMessageBoxEvent(*this); }

MyUpdateProgressEvent::MyUpdateProgressEvent(wxEventType type, int id) : wxEvent(id, type) {}

// Holds only two integers, so a plain member copy is enough.
MyUpdateProgressEvent::MyUpdateProgressEvent(const MyUpdateProgressEvent& other)
    : wxEvent(other), iPercent(other.iPercent), iStep(other.iStep)
{
}

MyUpdateProgressEvent::~MyUpdateProgressEvent() = default;

wxEvent* MyUpdateProgressEvent::Clone() const { return new MyUpdateProgressEvent(*this); }

// Unlike wxEvent, wxThreadEvent takes the type first, so the arguments pass through in the same
// order.
MyTraceRouteFinishEvent::MyTraceRouteFinishEvent(wxEventType type, int id) : wxThreadEvent(type, id) {}

// Copies each shared field; szTime, szTarget and ReturnIP each get their own buffer.
MyTraceRouteFinishEvent::MyTraceRouteFinishEvent(const MyTraceRouteFinishEvent& other)
    : wxThreadEvent(other), index(other.index), iHop(other.iHop), TTL(other.TTL), szTime(OwnCopy(other.szTime)),
      ulStatus(other.ulStatus), ulRoundTrip(other.ulRoundTrip), szTarget(OwnCopy(other.szTarget)),
      ReturnIP(OwnCopy(other.ReturnIP))
{
}

MyTraceRouteFinishEventv4::MyTraceRouteFinishEventv4(wxEventType type, int id) : MyTraceRouteFinishEvent(type, id) {}

MyTraceRouteFinishEventv4::MyTraceRouteFinishEventv4(const MyTraceRouteFinishEventv4& other)
    : MyTraceRouteFinishEvent(other), usDataSize(other.usDataSize)
{
}

// Each leaf class overrides Clone; the shared base has none of its own. A clone of a v4 event
// therefore keeps usDataSize.
wxEvent* MyTraceRouteFinishEventv4::Clone() const { return new MyTraceRouteFinishEventv4(*this); }

MyTraceRouteFinishEventv6::MyTraceRouteFinishEventv6(wxEventType type, int id) : MyTraceRouteFinishEvent(type, id) {}

// The v6 event adds no fields, so it only copies the base.
MyTraceRouteFinishEventv6::MyTraceRouteFinishEventv6(const MyTraceRouteFinishEventv6& other)
    : MyTraceRouteFinishEvent(other)
{
}

wxEvent* MyTraceRouteFinishEventv6::Clone() const { return new MyTraceRouteFinishEventv6(*this); }
