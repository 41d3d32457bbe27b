/*
 * Holds the program-wide state: the global gpCom pointer, gCommon's defaulted constructor and
 * destructor, and ICMPInfo's per-family ping results. It also holds the built-in text tables.
 * ICMPInfo::Publish and ICMPInfo::Result take the same mutex, so a reader always gets all values
 * from a single Publish and never a mix of two. The bool argument picks the IPv6 set when true and
 * the IPv4 set when false. The service terms are wide strings, one per line, and the error
 * captions and messages are indexed by error code.
 */
#include "gCommon.h"

// Stays null until the program points it at a gCommon. The parameter readers and
// vSetBufferByUserRate return at once while it is null.
ZUMO::gCommon* gpCom = nullptr;

namespace ZUMO {

// Every text and list starts empty, every number at 0 and every flag false
// (the member initialisers); the test start sets the working defaults.
gCommon::gCommon() = default;

// Copies every field of the result into the chosen family's members under one lock hold. The
// finish flag is an atomic and is written last, after the values it marks as final.
void ICMPInfo::Publish(bool v6, const IcmpResult& r)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    (v6 ? iPingCnt6 : iPingCnt4) = r.iPingCnt;
    (v6 ? iTimeoutCnt6 : iTimeoutCnt4) = r.iTimeoutCnt;
    (v6 ? iMaxRTT6 : iMaxRTT4) = r.iMaxRTT;
    (v6 ? iMinRTT6 : iMinRTT4) = r.iMinRTT;
    (v6 ? iSumRTT6 : iSumRTT4) = r.iSumRTT;
    (v6 ? fAvgRTT6 : fAvgRTT4) = r.fAvgRTT;
    (v6 ? szRTT6 : szRTT4) = r.szRTT;
    (v6 ? bICMP6Finish : bICMP4Finish).store(r.bFinish);
}

// Builds and returns a copy while the lock is held, so the caller keeps nothing that refers to the
// shared members. A later Publish therefore cannot change what the caller already holds.
IcmpResult ICMPInfo::Result(bool v6) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    IcmpResult r;
    r.iPingCnt = v6 ? iPingCnt6 : iPingCnt4;
    r.iTimeoutCnt = v6 ? iTimeoutCnt6 : iTimeoutCnt4;
    r.iMaxRTT = v6 ? iMaxRTT6 : iMaxRTT4;
    r.iMinRTT = v6 ? iMinRTT6 : iMinRTT4;
    r.iSumRTT = v6 ? iSumRTT6 : iSumRTT4;
    r.fAvgRTT = v6 ? fAvgRTT6 : fAvgRTT4;
    r.szRTT = v6 ? szRTT6 : szRTT4;
    r.bFinish = (v6 ? bICMP6Finish : bICMP4Finish).load();
    return r;
}

gCommon::~gCommon() = default;

} // namespace ZUMO

// The built-in service terms, shown when the first request to the web service
// fails. Every line ends with CR LF; the title and the last line of each
// article end with a second one.
const wchar_t* const gServiceTerms[51] = {
    L"Corvane測速軟體服務契約條款\r\n\r\n",
    L"歡迎您使用Corvane寬頻服務團隊(以下簡稱「本公司」)為Corvane寬頻服務用戶所提供之Corvane測速軟體VELMORA(以下簡稱「本軟體」)及其連線品質檢測服務(以下簡稱「本服務」)。\r\n",
    L"您於下載、安裝或使用本軟體前，請詳細閱讀本服務契約條款；您一經使用本服務，即視為已閱讀、瞭解並同意接受本條款之全部內容。若您未滿二十歲，應於您的法定代理人閱讀、瞭解並同意本條款之全部內容後，方得使用本服務。\r\n",
    L"第一條\t規範主體\r\n",
    L"本條款係規範本公司與使用本軟體之用戶(以下簡稱「您」)間之權利義務關係。\r\n",
    L"本服務僅提供予Corvane寬頻服務之用戶使用，本公司得依實際需要隨時調整本服務之內容。\r\n\r\n",
    L"第二條\t本服務之使用與限制\r\n",
    L"一、本服務係用以量測您的電腦與本公司測速伺服器之間的連線速率與連線品質，量測結果僅供參考，不代表本公司之保證速率。\r\n",
    L"二、為進行障礙查修及提升服務品質，本服務於測速時將蒐集您的網路環境資訊，包括測速結果、封包往返時間、網路參數設定、作業系統及防毒軟體版本與網路介面卡資訊等。\r\n",
    L"三、前款資訊僅用於障礙查修及服務品質改善之目的，本公司不會蒐集您的檔案內容、帳號密碼或其他與本服務無關之個人資料。\r\n",
    L"四、測速結果受您的電腦效能、無線網路環境、同時執行之程式及網際網路狀況等因素影響，測速期間請暫停其他網路傳輸。\r\n",
    L"五、您不得以任何方式干擾、破壞或規避本服務之正常運作，亦不得以自動化程式大量或反覆使用本服務。\r\n",
    L"六、本公司得因系統維護、設備更換或其他必要情形，暫停或中止本服務之全部或一部，並於適當處所公告。\r\n\r\n",
    L"第三條\t名詞定義\r\n",
    L"一、測速伺服器：指本公司為提供本服務所設置，用以與本軟體進行資料傳輸量測之伺服器。\r\n",
    L"二、下載速率及上傳速率：指本軟體於測速期間量測所得之平均資料傳輸速率，以每秒位元數表示。\r\n",
    L"三、封包往返時間：指資料封包自您的電腦送出至收到回應所需之時間，以毫秒表示。\r\n",
    L"四、網路環境資訊：指第二條第二款所列之各項資訊。\r\n\r\n",
    L"第四條\t責任限制\r\n",
    L"一、本服務係依現況提供，本公司不保證本服務不中斷、無錯誤，亦不保證量測結果完全正確。\r\n",
    L"二、您因使用或無法使用本服務所生之任何直接或間接損害，除因本公司之故意或重大過失所致者外，本公司不負賠償責任。\r\n",
    L"三、因天災、停電、網際網路中斷或其他不可歸責於本公司之事由致本服務無法提供時，本公司不負任何責任。\r\n",
    L"四、本軟體所顯示之測速結果不得作為您向本公司請求減免費用或損害賠償之唯一依據。\r\n\r\n",
    L"第五條\t軟體授權\r\n",
    L"一、本公司授予您非專屬、不可轉讓之權利，於您個人之電腦上安裝及使用本軟體。\r\n",
    L"二、您不得對本軟體進行重製、修改、還原工程、反組譯或反編譯，亦不得出租、出借或散布本軟體。\r\n",
    L"三、您違反本條規定時，本公司得終止本授權，您應立即刪除本軟體。\r\n\r\n",
    L"第六條\t客戶之責任\r\n",
    L"一、您應自行備妥使用本服務所需之電腦設備及網路連線，並自行負擔相關費用。\r\n",
    L"二、您應確保所使用之電腦未遭病毒或惡意程式感染，以免影響量測結果或本公司系統之安全。\r\n",
    L"三、您應妥善保管本服務提供予您之測速代碼及報告代碼，不得提供予第三人使用。\r\n",
    L"四、您違反本條款致本公司或第三人受有損害時，應負賠償責任。\r\n\r\n",
    L"第七條\t智慧財產權之規範\r\n",
    L"一、本軟體及本服務所使用之程式、圖像、文字及其他資料之著作權及其他智慧財產權，均屬本公司或其授權人所有。\r\n",
    L"二、非經本公司事前書面同意，您不得以任何方式使用上述資料，亦不得移除本軟體上之著作權標示。\r\n",
    L"三、本條款並未將本公司之任何智慧財產權移轉予您。\r\n\r\n",
    L"第八條\t資訊保密義務\r\n",
    L"一、本公司對於因本服務所蒐集之網路環境資訊，將依個人資料保護法及相關法令妥善保管，並負保密義務。\r\n",
    L"二、除依法令規定或經您同意者外，本公司不會將前款資訊提供予第三人。\r\n",
    L"三、本公司得將前款資訊以無法識別您個人之方式進行統計分析，以作為網路規劃及服務改善之用。\r\n\r\n",
    L"第九條\t服務契約條款之增訂及修改\r\n",
    L"一、本公司得視需要隨時增訂或修改本條款，並於本軟體或本公司網站公告，不另行個別通知。\r\n",
    L"二、增訂或修改後之條款自公告時起生效。\r\n",
    L"三、您於條款增訂或修改後繼續使用本服務者，視為已同意增訂或修改後之內容。\r\n\r\n",
    L"第十條\t準據法與管轄法院\r\n",
    L"一、本條款之解釋與適用，以及與本條款有關之爭議，均以中華民國法律為準據法。\r\n",
    L"二、因本條款所生之爭議，雙方同意以臺灣臺北地方法院為第一審管轄法院。\r\n\r\n",
    L"第十一條\t其他事項\r\n",
    L"一、本條款之任一條款經認定為無效時，不影響其他條款之效力。\r\n",
    L"二、本條款未盡事宜，依本公司相關服務契約及中華民國相關法令之規定辦理。\r\n",
    L"三、如您對本條款或本服務有任何疑問，請洽本公司客服中心。\r\n\r\n",
};

// The count comes from the declared bound, not from the number of lines written, so entries past
// the last written line would be null pointers. Here both are 51, which gives 51.
const std::size_t gServiceTermsCount = sizeof gServiceTerms / sizeof gServiceTerms[0];

// Error-box texts by error code, code page 950 in letter pairs (made with
// scripts/encode-letter-pairs). Only codes 7, 8 and 10 are shown.
const char* const gErrorCaptions[14] = {
    "", "", "", "", "", "", "",
    "lkpelipeldhdlnhflppjllho",  // 7: 網路連線錯誤
    "khoekekdkiomlkpelipekfge",  // 8: 找不到網路卡
    "",
    "",  // 10: no caption
    "", "", "",
};

// Parallel to gErrorCaptions: both arrays have 14 entries, so a valid code runs from 0 to 13. The
// adjacent literals of one message are joined by the compiler into a single string.
const char* const gErrorMessages[14] = {
    "", "", "", "", "", "", "",
    // 7: 無法取得您的對外IP位址(IPv4及IPv6皆無)，請確認網路連線正常後再重新測速。程式即將關閉。
    "lfemkkglkipklbgplbhkkklkljopkfhoejfakgomkhhnciejfahgdekemoejfahgdgkmnclfemcjkbeblnnalnfellhllkpelipeldhdlnhfkflp"
    "lbgaklobkgebknkllhhdlepkldhekbedlfhlkgkbkhfjlbeomdpgldkmkbed",
    // 8: 找不到已連線的網路卡，請確認網路線或無線網路已連線後再啟動本程式。
    "khoekekdkiomkehhldhdlnhfkklklkpelipekfgekbeblnnalnfellhllkpelipelnhfkjmolfemlnhflkpelipekehhldhdlnhfklobkgeblbnc"
    "lamkkflllfhlkgkbkbed",
    "",
    // 10: 目前暫停提供測速服務，請稍後再試。造成不便，敬請見諒。
    "kfniklgflmmilalblekdkinblepkldhekkeblamikbeblnnalfhjklobkgeblinfkbedldhjkgkikekdklelkbeblhhblnnakikdlnmmkbed",
    "", "", "",
};
