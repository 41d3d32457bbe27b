/*
 * Checks that GuardedText hands concurrent readers only whole values while a writer keeps
 * replacing it, and checks its Contains, IsEmpty and Clear.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/guardedtext.h"

TEST(GuardedText, ReadersSeeWholeValues)
{
    ZUMO::GuardedText text(wxString(L"a"));
    const wxString longA(1000, L'a');
    const wxString longB(1000, L'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) text = (i % 2 ? longA : longB);
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                wxString v = text;
                // Anything other than the two long texts or the initial one counts as a torn read.
                if (v != longA && v != longB && v != L"a") ++torn;
            }
        });
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(GuardedText, ContainsAndEmpty)
{
    ZUMO::GuardedText t;
    EXPECT_TRUE(t.IsEmpty());
    t = wxString(L"null");
    EXPECT_TRUE(t.Contains(L"ul"));
    EXPECT_FALSE(t.Contains(L"x"));
    t.Clear();
    EXPECT_TRUE(t.IsEmpty());
}
