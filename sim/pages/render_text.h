// A page drawn as text for a terminal, from the same layout model as the
// HTML drawing (render_html.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace sim {

class Page;
class PluginManager;

// What xsisim::Page::Render gives (control.h): the page's own groups framed
// at least width characters wide, frame included (0: as narrow as they fit).
// The plug-in manager finds the page's layout through its property type.
std::wstring RenderText(const Page& page, const PluginManager& plugins, size_t width = 0);

}  // namespace sim
