// The host's pages and the "InspectObj" command that opens them.
#include "model/pages.h"

#include <algorithm>

#include "model/commands.h"
#include "model/log.h"
#include "model/page.h"
#include "platform/text.h"

namespace sim {

// Keeps at most one Page per live property, matched by the property object's address, so opening a
// property again works the same Page. InspectObj's handler turns its first argument into a
// property and hands it to Open, while the closing calls gather page ids and pass them to
// CloseEach. Opening and closing run plug-in callbacks that may change the list meanwhile, so no
// walk over it continues past such a call.
Pages::Pages(Log& log, PluginManager& plugins) : log_(log), plugins_(plugins) {}
Pages::~Pages() = default;

Page* Pages::Open(const std::shared_ptr<PropertyObj>& property) {
  if (!property) {
    log_.Message(L"Cannot open a page: no property given.", XSI::siErrorMsg);
    return nullptr;
  }
  Page* page = Find(*property);
  if (!page) {
    // A busy page stays even when its property is gone, because Page::Send still updates that
    // page's counters after the callback returns.
    pages_.erase(
        std::remove_if(pages_.begin(), pages_.end(),
                       [](const std::unique_ptr<Page>& p) { return !p->Property() && !p->Busy(); }),
        pages_.end());
    pages_.push_back(std::make_unique<Page>(property, log_, plugins_));
    page = pages_.back().get();
  }
  // The pointer survives callbacks that grow the list, since the vector holds owning pointers and
  // the Page itself does not move. A failed open leaves the page listed.
  return page->Open() ? page : nullptr;
}

Page* Pages::Find(const PropertyObj& property) const {
  // A page whose property is gone yields null here, so it cannot match a new property made at the
  // same address.
  for (const auto& page : pages_)
    if (page->Property().get() == &property) return page.get();
  return nullptr;
}

void Pages::CloseEach(const std::vector<unsigned long>& ids) {
  for (unsigned long id : ids)
    for (const auto& page : pages_)
      if (page->Id() == id) {
        page->Close();
        // Close may have added or erased pages, which invalidates this loop's iterators; the next
        // id starts a fresh walk, and an id whose page has gone matches nothing.
        break;
      }
}

void Pages::CloseAll(const std::vector<std::shared_ptr<PropertyObj>>& properties) {
  std::vector<unsigned long> ids;
  for (const auto& property : properties)
    if (Page* page = Find(*property)) ids.push_back(page->Id());
  CloseEach(ids);
}

void Pages::CloseOfType(const std::wstring& type) {
  std::vector<unsigned long> ids;
  for (const auto& page : pages_) {
    std::shared_ptr<PropertyObj> property = page->Property();
    if (property && EqualNoCase(property->typeName, type)) ids.push_back(page->Id());
  }
  CloseEach(ids);
}

void Pages::Reset() { pages_.clear(); }

const std::vector<std::wstring>& PageCommandNames() {
  static const std::vector<std::wstring> names = {L"InspectObj"};
  return names;
}

long PageCommandArgumentCount(const std::wstring& name) {
  // InspectObj's: object, keywords, title, mode, throw.
  return EqualNoCase(name, PageCommandNames()[0]) ? 5 : -1;
}

void RegisterPageCommands(Commands& commands, Pages& pages, Log& log) {
  // InspectObj(object, ...): opens the page of the property given first. The
  // other arguments (keywords, title, mode, throw) are accepted and unused.
  commands.RegisterBuiltin(PageCommandNames()[0], [&commands, &pages, &log](
                                                      const XSI::CValueArray& args, XSI::CValue&) {
    // Extra arguments only warn and the command goes on: with 7 given, the text says the 2 past
    // them are dropped.
    if (args.GetCount() > 5)
      log.Message(
          L"Command InspectObj takes 5 arguments (object, keywords, title, mode, "
          L"throw); " +
              std::to_wstring(args.GetCount()) + L" were given: " +
              (args.GetCount() == 6
                   ? std::wstring(L"the one past them is dropped.")
                   : L"the " + std::to_wstring(args.GetCount() - 5) + L" past them are dropped."),
          XSI::siWarningMsg);
    auto property = As<PropertyObj>(static_cast<XSI::CRef>(args[0]), XSI::siCustomPropertyID);
    if (!property) {
      log.Message(L"InspectObj - Argument 0 is not a property: there is no page to open.",
                  XSI::siErrorMsg);
      return XSI::CStatus(XSI::CStatus::InvalidArgument);
    }
    if (!pages.Open(property)) return XSI::CStatus(XSI::CStatus::Fail);
    if (std::vector<XSI::CRef>* report = commands.InspectReport())
      report->push_back(MakeRef(property));
    return XSI::CStatus(XSI::CStatus::OK);
  });
}

}  // namespace sim
