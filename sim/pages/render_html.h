// A page drawn as an HTML document, from the same layout model as the text
// drawing (render_text.cpp).
#pragma once

#include <string>

namespace sim {

class Page;
class PluginManager;

// What xsisim::Page::RenderHtml gives (control.h); the plug-in manager finds
// the page's layout through its property type.
std::wstring RenderHtml(const Page& page, const PluginManager& plugins);

}  // namespace sim
