#pragma once
// MD5, the request code that carries a report to the web service, the
// scrambled text of the QR code, and a uniform random integer.
#include <wx/string.h>

wxString Md5Hex(const wxString& text);
wxString MakeAuthCode(const wxString& localIp, const wxString& uniqueCode);
wxString PickSubCode(const wxString& text);
wxString XorHexWithKey(const wxString& key, const wxString& hex);
int iEncodeUcs2(const char* narrow, unsigned char* out, int byteCount, unsigned unitCount);
int iRandom(int lo, int hi);
wxString BuildRequestCode(wxString query, const wxString& localIp);
wxString BuildRequestCodeUcs2(wxString query, const wxString& localIp);
wxString XorEncodeUcs2Text(const wxString& key, const wxString& text);
