#pragma once
#include <string>

class QLX_HttpPage;

// What a confirmation page asks: the message box with an optional notice
// above the question, and the two buttons below it.
struct QLX_WebConfirm {
    const char *Title = nullptr;          // caption above the form; none when null
    std::string Action;                   // where the answer posts (URL, escaped by the caller)
    const char *Class = "error_message";  // CSS class of the message box
    long Top = 160;                       // margin above the message box, px
    std::string Notice;                   // HTML above the question; may be empty
    const char *Question = "";            // text of the question (HTML)
    const char *Yes = "Yes";              // the submit button
    const char *No = "No";                // the button that answers no
    std::string NoTarget;                 // where No goes; empty: one page back
    bool Centered = false;                // the form inside <center>
};

// The pieces of HTML that the page handlers share: confirmation forms and
// toolbar buttons. Texts and targets are put in as given: the caller has
// escaped them for HTML and URLs. Safe for concurrent use on distinct pages.
class QLX_WebForms {
public:
    // The confirmation form of confirm.
    static void AddConfirm(QLX_HttpPage *page, const QLX_WebConfirm &confirm);
    // A button that goes to target; an empty target goes one page back.
    static void AddButton(QLX_HttpPage *page, const char *label, const std::string &target);
    // The toolbar that ends a form: the submit button, then Cancel (see
    // AddButton for cancelTarget); closes the form.
    static void AddFormEnd(QLX_HttpPage *page, const char *submit, const std::string &cancelTarget);
};
