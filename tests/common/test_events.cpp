/*
 * Checks the program's custom event types and classes. The twenty type ids must have been handed
 * out in a fixed, increasing order. Clone must copy every field with its own text storage, so a
 * clone outlives its source. Events built on a worker thread and then queued or posted must reach
 * a handler on this thread unchanged and in order.
 */
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "common/events.h"

namespace {
// Read at test time: the types are set by another unit's static initialisers.
std::vector<wxEventType> InOrder()
{
    // Lists the types in the order they are registered, since the test below expects each id to
    // exceed the one before it.
    return {
    wxEVT_COMMAND_UPDATE_PROGRESS,  wxEVT_COMMAND_STATE_ANNOUNCE,     wxEVT_COMMAND_STATE_VER_FAIL,
    wxEVT_COMMAND_STATE_VER_ALARM,  wxEVT_COMMAND_UPDATE_STATUS,      wxEVT_COMMAND_SHOW_SPEED_DATA,
    wxEVT_COMMAND_SHOW_RESULT,      wxEVT_THREAD_DISABLE_ALL_IMG,     wxEVT_COMMAND_STATE_BULLETIN,
    wxEVT_COMMAND_STATE_LICENSE,    wxEVT_MY_MESSAGE_BOX,             wxEVT_COMMAND_WMI_FINISH,
    wxEVT_COMMAND_MTR_V4_TIMER,     wxEVT_COMMAND_MTR_V6_TIMER,       wxEVT_COMMAND_END_REPORT_TIMER,
    wxEVT_COMMAND_START_GAUGE_TIMER, wxEVT_COMMAND_STOP_GAUGE_TIMER,  wxEVT_COMMAND_UPDATE_TRACERT_GAUGE,
    wxEVT_TRACEROUTE_FINISH_V6,     wxEVT_TRACEROUTE_FINISH_V4,
    };
}

// The clone must not lean on the source's buffers: compare against texts
// kept apart, after the source is gone.
const wxString kLong = wxString(L'x', 5000) + L"路由測試";
} // namespace

TEST(EventTypes, TwentyDistinctTypesTakenInOrder)
{
    const std::vector<wxEventType> kInOrder = InOrder();
    ASSERT_EQ(kInOrder.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_NE(kInOrder[i], wxEVT_NULL) << i;
        if (i > 0) {
            // wxNewEventType hands out increasing ids, so a drop here means registration happened
            // out of this order.
            EXPECT_GT(kInOrder[i], kInOrder[i - 1]) << "type " << i << " taken out of order";
        }
    }
    // The counter keeps counting, so a type taken now is none of ours.
    const wxEventType later = wxNewEventType();
    EXPECT_GT(later, kInOrder[19]);
}

TEST(EventClasses, MessageBoxAndProgressCloneEveryField)
{
    wxEvtHandler sink;
    auto src = std::make_unique<MyMessageBoxEvent>(wxEVT_MY_MESSAGE_BOX, 42);
    src->SetEventObject(&sink);
    src->szCaption = L"錯誤";
    src->szMessage = kLong;
    std::unique_ptr<wxEvent> base(src->Clone());
    // Different buffers show that the clone's message holds its own copy rather than sharing the
    // source's storage.
    EXPECT_NE(src->szMessage.wx_str(), static_cast<MyMessageBoxEvent*>(base.get())->szMessage.wx_str());
    // Destroying the source before any read makes a clone that shared its texts fail the checks
    // below.
    src.reset();
    auto* box = dynamic_cast<MyMessageBoxEvent*>(base.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetEventType(), wxEVT_MY_MESSAGE_BOX);
    EXPECT_EQ(box->GetId(), 42);
    // The event object is a pointer and still names the same handler.
    EXPECT_EQ(box->GetEventObject(), &sink);
    EXPECT_EQ(box->szCaption, wxString(L"錯誤"));
    EXPECT_EQ(box->szMessage, kLong);

    // A default-made event must clone too, keeping its caption and message empty.
    MyMessageBoxEvent empty;
    std::unique_ptr<MyMessageBoxEvent> emptyClone(static_cast<MyMessageBoxEvent*>(empty.Clone()));
    EXPECT_TRUE(emptyClone->szCaption.empty());
    EXPECT_TRUE(emptyClone->szMessage.empty());

    MyUpdateProgressEvent progress(wxEVT_COMMAND_UPDATE_PROGRESS, 7);
    progress.iPercent = 95;
    progress.iStep = 2;
    std::unique_ptr<wxEvent> p(progress.Clone());
    auto* pc = dynamic_cast<MyUpdateProgressEvent*>(p.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->iPercent, 95);
    EXPECT_EQ(pc->iStep, 2);
    EXPECT_EQ(pc->GetId(), 7);
    EXPECT_EQ(pc->GetEventCategory(), wxEVT_CATEGORY_UI); // the plain event's own category
}

// Lets one template check both trace classes, touching usDataSize only where the class has it.
template <typename Event>
concept HasDataSize = requires(Event e) { e.usDataSize; };

// Both trace classes: the fields, the thread event's own string, its
// category, and texts that outlive the source.
template <typename Event> void CheckTraceClone(wxEventType type)
{
    auto src = std::make_unique<Event>(type, 3);
    src->index = 11;
    src->iHop = 12;
    src->TTL = 57;
    src->szTime = L"23:59:58";
    src->ulStatus = 11010;
    // 4000000000 exceeds a signed 32-bit int, so a narrowing copy would change it.
    src->ulRoundTrip = 4000000000u;
    src->szTarget = kLong;
    src->ReturnIP = L"2001:db8::1";
    src->SetString(L"payload");
    // 65535 is the largest 16-bit unsigned value.
    if constexpr (HasDataSize<Event>) src->usDataSize = 65535;

    std::unique_ptr<wxEvent> base(src->Clone());
    auto* c = dynamic_cast<Event*>(base.get());
    ASSERT_NE(c, nullptr);
    // Compared while the source still lives: distinct buffers mean the texts were copied deeply.
    EXPECT_NE(c->szTarget.wx_str(), src->szTarget.wx_str());
    EXPECT_NE(c->ReturnIP.wx_str(), src->ReturnIP.wx_str());
    src.reset();

    EXPECT_EQ(c->GetEventType(), type);
    EXPECT_EQ(c->GetId(), 3);
    // Unlike the message box and progress events, the trace events report the thread category.
    EXPECT_EQ(c->GetEventCategory(), wxEVT_CATEGORY_THREAD);
    EXPECT_EQ(c->GetString(), wxString(L"payload"));
    EXPECT_EQ(c->index, 11);
    EXPECT_EQ(c->iHop, 12);
    EXPECT_EQ(c->TTL, 57);
    EXPECT_EQ(c->szTime, wxString(L"23:59:58"));
    EXPECT_EQ(c->ulStatus, 11010u);
    EXPECT_EQ(c->ulRoundTrip, 4000000000u);
    EXPECT_EQ(c->szTarget, kLong);
    EXPECT_EQ(c->ReturnIP, wxString(L"2001:db8::1"));
    if constexpr (HasDataSize<Event>) {
        EXPECT_EQ(c->usDataSize, 65535);
    }
}

TEST(EventClasses, TraceEventsCloneDeeply)
{
    CheckTraceClone<MyTraceRouteFinishEventv4>(wxEVT_TRACEROUTE_FINISH_V4);
    CheckTraceClone<MyTraceRouteFinishEventv6>(wxEVT_TRACEROUTE_FINISH_V6);
    static_assert(HasDataSize<MyTraceRouteFinishEventv4>);
    static_assert(!HasDataSize<MyTraceRouteFinishEventv6>, "the IPv6 event carries no data size");
}

// A worker builds and queues the event, then its own texts die; the handler
// on this thread still sees the values, and a by-value post clones.
TEST(EventClasses, QueuedFromAWorkerArriveIntact)
{
    wxEvtHandler sink;
    std::vector<wxString> targets;
    std::vector<int> hops;
    // Bound on this thread; the lambda runs only when pending events are processed below.
    sink.Bind(wxEVT_TRACEROUTE_FINISH_V4, [&](MyTraceRouteFinishEventv4& e) {
        targets.push_back(e.szTarget);
        hops.push_back(e.iHop);
    });
    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i) {
            // wxQueueEvent takes ownership of the heap event, so the worker never deletes it.
            auto* e = new MyTraceRouteFinishEventv4(wxEVT_TRACEROUTE_FINISH_V4, 1);
            e->iHop = i;
            e->szTarget = wxString::Format("host%d.example", i);
            wxQueueEvent(&sink, e);
        }
        MyTraceRouteFinishEventv4 onStack(wxEVT_TRACEROUTE_FINISH_V4, 1);
        onStack.iHop = 51;
        onStack.szTarget = kLong;
        // wxPostEvent queues a clone of the stack event, so the queued copy survives onStack being
        // destroyed when the lambda ends.
        wxPostEvent(&sink, onStack);
    });
    // Joined before processing, so all 51 events are already pending.
    worker.join();
    // One pending event is handled per call.
    for (int i = 0; i < 100 && hops.size() < 51; ++i) sink.ProcessPendingEvents();
    // 50 queued events plus the one posted.
    ASSERT_EQ(hops.size(), 51u);
    for (int i = 1; i <= 50; ++i) {
        // Events are handled in the order queued: the i-th carries hop i and its matching target.
        EXPECT_EQ(hops[i - 1], i);
        EXPECT_EQ(targets[i - 1], wxString::Format("host%d.example", i));
    }
    EXPECT_EQ(targets[50], kLong);
}
