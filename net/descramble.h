#pragma once
// Turns a scrambled answer of the web service back into its key=value text.
#include <wx/string.h>

// The plain text; "" when nothing follows the separator; the fixed text
// "error:wrong string type" when the answer does not decode.
wxString DescrambleReply(const wxString& answer);
