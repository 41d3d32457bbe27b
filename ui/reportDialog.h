#pragma once
// The terms screen's hidden key: the user types a fault-report code, checks
// its form and, once it passed, stores it for every later report upload.
#include <functional>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>

#include "ui/messagebox.h"

// What the dialog reaches outside itself: Program() is the program's own,
// tests replace the message box so none has to be clicked away.
struct reportDialogEnv {
    MessageBoxFn messageBox;

    static reportDialogEnv Program();
};

class reportDialog : public wxDialog {
public:
    explicit reportDialog(reportDialogEnv env = reportDialogEnv::Program());
    ~reportDialog() override;

    void OnCancel(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCheck(wxCommandEvent& event);

    wxStaticText* GetPrompt() const { return m_pStaticText; }
    wxTextCtrl* GetField() const { return m_pTextCtrl; }
    wxButton* GetCancelButton() const { return m_pBtnCancel; }
    wxButton* GetOKButton() const { return m_pBtnOK; }
    wxButton* GetCheckButton() const { return m_pBtnCheck; }
    bool IsPassed() const { return m_bPassed; }
    const wxString& GetCode() const { return m_szCode; }

private:
    void Message(const wxString& text);
    void Finish();

    wxStaticText* m_pStaticText = nullptr;
    wxTextCtrl* m_pTextCtrl = nullptr;
    wxButton* m_pBtnCancel = nullptr;
    wxButton* m_pBtnOK = nullptr;
    wxButton* m_pBtnCheck = nullptr;
    bool m_bPassed = false;
    wxString m_szCode;
    reportDialogEnv m_env;
};
