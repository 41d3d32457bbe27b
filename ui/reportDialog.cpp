/*
 * A dialog in which a fault-report code is typed, checked by CheckReportCode and, on confirm,
 * written to the shared gszReportCode. The confirm button and m_bPassed move together: both are
 * off at construction and at the start of each check, and only a passing check turns them on. The
 * code stored is the trimmed form from that check. Every message goes through the environment's
 * message box.
 */
#include "ui/reportDialog.h"

#include <wx/intl.h>

#include "common/reportcode.h"
#include "gCommon.h"

reportDialogEnv reportDialogEnv::Program()
{
    return {ToolkitMessageBox()};
}

reportDialog::reportDialog(reportDialogEnv env)
    : wxDialog(nullptr, wxID_ANY, L"填寫報峻碼", wxDefaultPosition, wxSize(800, 230),
               wxDEFAULT_DIALOG_STYLE, "dialog"),
      m_env(std::move(env))
{
    m_pStaticText = new wxStaticText(this, wxID_ANY, wxGetTranslation(L"請輸入TURAX測通報峻碼"), wxPoint(20, 50));
    m_pTextCtrl = new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(20, 80), wxSize(750, 25));
    m_pBtnCancel = new wxButton(this, wxID_ANY, wxGetTranslation(L"取消"), wxPoint(680, 120));
    m_pBtnOK = new wxButton(this, wxID_ANY, wxGetTranslation(L"確認"), wxPoint(480, 120));
    m_pBtnCheck = new wxButton(this, wxID_ANY, wxGetTranslation(L"檢查正確性"), wxPoint(580, 120));
    m_pBtnCancel->Bind(wxEVT_BUTTON, &reportDialog::OnCancel, this);
    m_pBtnOK->Bind(wxEVT_BUTTON, &reportDialog::OnOK, this);
    m_pBtnCheck->Bind(wxEVT_BUTTON, &reportDialog::OnCheck, this);
    m_pBtnOK->Disable();
    m_bPassed = false;
}

reportDialog::~reportDialog() = default;

void reportDialog::Message(const wxString& text)
{
    m_env.messageBox(wxGetTranslation(text), "Message", wxOK | wxCENTRE);
}

void reportDialog::Finish()
{
    // Cancel and confirm both end with return code 1; a dialog not in a modal loop is hidden
    // instead of ending one.
    if (IsModal()) {
        EndModal(1);
    } else {
        SetReturnCode(1);
        Hide();
    }
}

void reportDialog::OnCancel(wxCommandEvent&)
{
    Finish();
}

void reportDialog::OnOK(wxCommandEvent&)
{
    // A confirm without a passing last check stores nothing and keeps the dialog open.
    if (!m_bPassed) return;
    gpCom->gszReportCode = m_szCode;
    Message(L"完成設定");
    Finish();
}

void reportDialog::OnCheck(wxCommandEvent&)
{
    // Confirming takes the code of the last check only, so the button and
    // the flag fall back together until this check passes.
    m_pBtnOK->Disable();
    m_bPassed = false;
    const wxString field = m_pTextCtrl->GetValue();
    if (field.empty()) {
        Message(L"請輸入報峻碼");
        return;
    }
    const ZUMO::ReportCodeCheck check = ZUMO::CheckReportCode(field);
    // Kept even when the check fails, but OnOK ignores it until a check passes.
    m_szCode = check.trimmed;
    if (check.passed) {
        m_pBtnOK->Enable();
        m_bPassed = true;
        Message(L"檢查正確");
    } else {
        Message(L"報峻碼錯誤，請重新輸入");
    }
}
