/*
 * Checks that a fresh gCommon record is zeroed and empty, the layout of the service-terms line
 * table, and the encoded error caption and message tables.
 */
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "platform/codepage.h"

TEST(SharedState, FreshInstanceIsAllZeroAndEmpty)
{
    EXPECT_EQ(gpCom, nullptr);  // nothing in this program creates it
    // Built here because gpCom stays null; each checked field must be zero, false or empty.
    auto com = std::make_unique<ZUMO::gCommon>();
    EXPECT_FALSE(com->gbAutoTest);
    EXPECT_FALSE(com->gbFirstRound);
    EXPECT_FALSE(com->gbVistaOrLater);
    EXPECT_FALSE(com->gICMPinfo.bICMP4Finish);
    EXPECT_EQ(com->gICMPinfo.iMaxRTT4, 0);
    EXPECT_EQ(com->gICMPinfo.iMinRTT6, 0);
    EXPECT_EQ(com->gICMPinfo.fAvgRTT6, 0.0f);
    EXPECT_TRUE(com->gICMPinfo.szRTT4.empty());
    EXPECT_EQ(com->giNumberOfLogicalProcessors, 0);
    EXPECT_EQ(com->gcFtpResultV4, 0);
    EXPECT_EQ(com->gReportInfo[2].iResult_Hide, 0);
    EXPECT_FALSE(com->bReportOK[0]);
    EXPECT_TRUE(com->gszWanIPv4.IsEmpty());
    EXPECT_TRUE(com->gszCookie.IsEmpty());
    EXPECT_TRUE(com->gTracertInfo.vDNS_List.empty());
    EXPECT_EQ(com->gTracertInfo.iMTR_Interval, 0);
    // Both hop tables are read over 256 entries each.
    for (const ZUMO::TraceHopInfo* table : {com->gHopInfoV4, com->gHopInfoV6}) {
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(table[i].index, 0);
            EXPECT_TRUE(table[i].ReturnIP.empty());
        }
    }
}

TEST(ServiceTerms, FiftyOneLinesInTheirShape)
{
    ASSERT_EQ(gServiceTermsCount, 51u);
    const wchar_t* headings[] = {L"規範主體", L"本服務之使用與限制", L"名詞定義", L"責任限制", L"軟體授權", L"客戶之責任",
                                 L"智慧財產權之規範", L"資訊保密義務", L"服務契約條款之增訂及修改",
                                 L"準據法與管轄法院", L"其他事項"};
    const wchar_t* numbers[] = {L"第一條", L"第二條", L"第三條", L"第四條", L"第五條", L"第六條",
                                L"第七條", L"第八條", L"第九條", L"第十條", L"第十一條"};
    // Entry 0, the title, ends in two CR LF pairs.
    EXPECT_EQ(wxString(gServiceTerms[0]), L"Corvane測速軟體服務契約條款\r\n\r\n");

    std::vector<std::size_t> headingLines;
    for (std::size_t i = 0; i < gServiceTermsCount; ++i) {
        const wxString line = gServiceTerms[i];
        EXPECT_TRUE(line.EndsWith(L"\r\n")) << i;
        for (std::size_t a = 0; a < 11; ++a)
            if (line == wxString(numbers[a]) + L"\t" + headings[a] + L"\r\n") headingLines.push_back(i);
    }
    ASSERT_EQ(headingLines.size(), 11u);
    EXPECT_EQ(headingLines[0], 3u);  // after title, welcome and consent
    for (std::size_t a = 1; a < 11; ++a) EXPECT_LT(headingLines[a - 1], headingLines[a]);

    // The second CR LF: the title and exactly the last line of each article.
    for (std::size_t i = 0; i < gServiceTermsCount; ++i) {
        // An entry ends an article when it is the last one or the next entry is a heading. The i >
        // 3 test keeps entry 2 out, though it sits just before the first heading at 3. Example: a
        // heading at 10 makes entry 9 end in two CR LF pairs.
        const bool lastOfArticle = i + 1 == gServiceTermsCount ||
            (i > 3 && std::find(headingLines.begin(), headingLines.end(), i + 1) != headingLines.end());
        EXPECT_EQ(wxString(gServiceTerms[i]).EndsWith(L"\r\n\r\n"), i == 0 || lastOfArticle) << i;
    }

    // Entry 2 is the consent entry, which precedes the first heading.
    const wxString consent = gServiceTerms[2];
    EXPECT_NE(consent.find(L"二十歲"), wxString::npos);
    EXPECT_NE(consent.find(L"法定代理人"), wxString::npos);
    wxString article2;
    // Article 2 is the entries from its heading up to, but not including, the third heading.
    for (std::size_t i = headingLines[1]; i < headingLines[2]; ++i) article2 += gServiceTerms[i];
    for (const wchar_t* fact : {L"測速結果", L"往返時間", L"網路參數設定", L"作業系統", L"防毒軟體", L"網路介面卡",
                                L"障礙查修", L"服務品質"})
        EXPECT_NE(article2.find(fact), wxString::npos) << wxString(fact).utf8_str();
}

TEST(ErrorTexts, EncodedCodePage950TextsOfTheShownCodes)
{
    // Decodes each letter-pair string to bytes, then converts those bytes from the ANSI code page.
    auto text = [](const char* encoded) { return ZUMO::CodePage::FromAnsi(DecodeLetterPairs(encoded)); };
    for (int code = 0; code < 14; ++code) {
        for (const char* e : {gErrorCaptions[code], gErrorMessages[code]}) {
            ASSERT_NE(e, nullptr);
            const std::string s = e;
            // Letters come in pairs, so the length must be even, and only the sixteen letters a to
            // p may appear.
            EXPECT_EQ(s.size() % 2, 0u) << code;
            EXPECT_EQ(s.find_first_not_of("abcdefghijklmnop"), std::string::npos) << code;
            EXPECT_EQ(text(e).find(L'?'), wxString::npos) << code;  // every byte pair is a character
        }
        // Only codes 7, 8 and 10 carry text; every other entry in both tables is empty.
        if (code != 7 && code != 8 && code != 10) {
            EXPECT_STREQ(gErrorCaptions[code], "");
            EXPECT_STREQ(gErrorMessages[code], "");
        }
    }
    EXPECT_EQ(text(gErrorCaptions[7]), L"網路連線錯誤");
    EXPECT_NE(text(gErrorMessages[7]).find(L"IP位址"), wxString::npos);
    EXPECT_EQ(text(gErrorCaptions[8]), L"找不到網路卡");
    EXPECT_NE(text(gErrorMessages[8]).find(L"網路卡"), wxString::npos);
    EXPECT_EQ(text(gErrorCaptions[10]), L"");
    EXPECT_NE(text(gErrorMessages[10]).find(L"測速服務"), wxString::npos);
}
