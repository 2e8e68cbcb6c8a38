// A quick look at a page's decoded content stream that spares qpdf's content parser the pages
// whose text is plainly sound. qpdf builds an object per token and takes ~0.3 ms for a page of
// text; this scan reads the same bytes in a few microseconds.
//
// It answers true only for text in a strict plain subset of the content syntax that qpdf's
// parser reads without a warning: numbers of ordinary form, names without escapes, literal
// strings with the common escapes, even-length hex strings, balanced arrays and dictionaries
// (name keys, none repeated, shallow), operators of letters, digits, '*', '\'' and '"', and
// comments. Anything else (inline images, braces, NUL, '#' in names, odd tokens, deep
// nesting) answers false, which means only "ask qpdf": the caller then parses the page with
// qpdf and takes its verdict and text. A true answer is never given for text qpdf would warn
// about; the unit and fuzz tests hold the two side by side.
//
// Pure function of its input; safe on any thread.
#pragma once

#include <string_view>

namespace corvane::documents::pdf_io {

bool plainly_sound_contents(std::string_view data);

}  // namespace corvane::documents::pdf_io
