// The Network (LAN) page and the end of the network step: the device's
// network as Smart Setup chooses it or the LAN page leaves it.
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <arpa/inet.h>

#include "discovery/alias_addresses.h"
#include "gui/common/message_box.h"
#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "netenv/netenv_detector.h"
#include "platform/probe.h"
#include "session/server_keeper.h"
#include "session/value_rules.h"

namespace {

std::string Dotted(uint32_t address_be) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address_be, text, sizeof text);
  return text;
}

// ARP requests on the adapter that holds the PC's address; an adapter that
// cannot be found or a probe that fails counts as an answer, so that no
// address in use is handed out.
std::function<bool(uint32_t)> AdapterArpProbe(uint32_t pc_address) {
  // Index 0 stands for no adapter found. It stays 0 when the adapter table cannot be read or when
  // no adapter carries pc_address. If several adapters match, the last one wins.
  AdapterTable table;
  uint32_t index = 0;
  if (NetenvDetector_GetAdapterTable(table) == 0)
    for (const AdapterRecord& adapter : table)
      for (const IPAddrEntry& entry : adapter.addresses)
        if (entry.address == pc_address) index = adapter.index;
  // The lambda captures the index and PC address by value, so the adapter lookup runs once and
  // every later probe reuses it.
  return [index, pc_address](uint32_t candidate) {
    if (index == 0) return true;
    // Any nonzero result from the probe counts as an answer, so the candidate is treated as in
    // use.
    return platform::ArpProbe(index, pc_address, candidate, 1000) != 0;
  };
}

// The five address fields, separated by '|'. They are the targets of the DHCP checkbox's link rule
// in BuildLANEngine.
constexpr const char* kAddressFields =
    "m_textCtrlIPAddr|m_textCtrlNetmask|m_textCtrlGateway|m_textCtrlDNS1|m_textCtrlDNS2";

}  // namespace

// Searches the PC's subnet for an address that nothing answers on. It returns true only when
// FindFreeAddress returns 0, reports exactly one address, and that address is non-empty. On false,
// address may still have been written, so callers must not use it.
bool CZN4DlgSetup::FindDeviceAddress(std::string& address) {
  FreeAddressQuery query;
  query.pc_address = context_.profile.address;
  query.pc_mask = context_.profile.mask;
  query.pc_public = context_.profile.is_public != 0;
  query.device_address = keeper_->GetAddress();
  // A predicate already set in the context takes precedence; otherwise real ARP probes go out on
  // the PC's adapter.
  query.answers_arp = context_.answers_arp ? context_.answers_arp : AdapterArpProbe(context_.profile.address);
  int32_t found = 0;
  // The busy cursor lasts until the function returns, which covers the whole search with its
  // probes.
  wxBusyCursor busy;
  return FindFreeAddress(query, &found, &address) == 0 && found == 1 && !address.empty();
}

// Returns false to keep the user on the current page. Outside Smart Setup, the DHCP and address
// values are whatever the LAN page saved; only the network type and, for private types, port
// forwarding are set here.
bool CZN4DlgSetup::SettleNetwork() {
  if (smart_ != 0) {
    if (network_type_ == NETWORK_PUBLIC_DHCP || network_type_ == NETWORK_PRIVATE_DHCP) {
      keeper_->SetDHCP(true);
    } else {
      // A fixed address: one that nothing on the PC's subnet answers for.
      // Without one the device keeps its settings and the user stays here,
      // rather than an empty address going to the device.
      std::string address;
      if (!FindDeviceAddress(address)) {
        gui::ShowMessageBox(_("Cannot find available IP. Please release an IP and try again."),
                               _("Find Available IP Error"), wxOK, this);
        return false;
      }
      keeper_->SetDHCP(false);
      // Mask, gateway and both DNS servers are copied from the PC's own profile, so the device
      // joins the PC's subnet with the address just found.
      if (ApplyFoundAddress(context_.profile, address) != 0) {
        gui::ShowMessageBox(
            wxString::Format(_("Cannot set the address %s and the PC's network settings for the device."),
                             wxString::FromUTF8(address)),
            _("Find Available IP Error"), wxOK, this);
        return false;
      }
    }
  }
  // Set in both modes, so leaving the network step always records LAN.
  keeper_->SetNetworkType(session::kNetworkLAN);
  if (smart_ != 0 && (network_type_ == NETWORK_PRIVATE_DHCP || network_type_ == NETWORK_PRIVATE_FIXED))
    keeper_->SetPortForwarding(context_.gateway_found && keeper_->IsPortForwardingSupported());
  return true;
}

void CZN4DlgSetup::AddLANPage() {
  wxPanel* panel = Panel("pnlNetwork_LAN");
  if (panel == nullptr) return;
  const wxString title = NextTabTitle(_("Network Setting"));
  // Seeded from the device before the engine is built, because the IP-format restrictions read
  // this flag through a pointer.
  dhcp_checked_ = keeper_->GetDHCP() ? 1 : 0;
  BuildLANEngine();
  // Re-read from the checkbox as loaded, so the flag matches what the page shows.
  dhcp_checked_ = lan_engine_->IsControlChecked("m_chkNetwork_EnableDHCP") ? 1 : 0;
  AppendPage(panel, title);
  page_shown_[kShownNetwork] = 1;
  keeper_->SetNetworkType(session::kNetworkLAN);
  if (wxWindow* check = panel->FindWindow(XRCID("m_chkNetwork_EnableDHCP")))
    check->Bind(wxEVT_CHECKBOX, &CZN4DlgSetup::OnDHCPCheck, this);
  BindButton("m_btnNetwork_LANNext", &CZN4DlgSetup::OnLANNext);
}

int CZN4DlgSetup::BuildLANEngine() {
  WXUIEngine* engine = NewEngine();
  lan_engine_ = engine;
  const std::pair<wizard::BindItem, const char*> fields[] = {{wizard::kItemAddress, "m_textCtrlIPAddr"},
                                                             {wizard::kItemSubnet, "m_textCtrlNetmask"},
                                                             {wizard::kItemGateway, "m_textCtrlGateway"},
                                                             {wizard::kItemDNS1, "m_textCtrlDNS1"},
                                                             {wizard::kItemDNS2, "m_textCtrlDNS2"}};
  // Each field is bound to its item before LoadControls, so loading fills all five fields and the
  // checkbox.
  for (const auto& [item, field] : fields) engine->BindControl(item, engine->FindControl(field));
  engine->BindControl(wizard::kItemDHCP, engine->FindControl("m_chkNetwork_EnableDHCP"));
  engine->LoadControls();
  for (const auto& field : fields) LimitLoadedLength(engine, field.second, 15);

  struct Rule {
    const char* field;
    // Only the two DNS fields may be left blank; address, netmask and gateway must be filled in.
    uint8_t empty_allowed;
    const char* title;
    const char* message;
  };
  // wxTRANSLATE only marks these strings for extraction; the actual translation happens when the
  // restrictions are created below.
  const Rule rules[] = {
      {"m_textCtrlIPAddr", 0, wxTRANSLATE("Invalid IP Address Format"),
       wxTRANSLATE("Invalid IP address format! It should be between 0.0.0.0 ~ 255.255.255.255.")},
      {"m_textCtrlNetmask", 0, wxTRANSLATE("Invalid netmask Format"),
       wxTRANSLATE("Invalid netmask format! It should be between 0.0.0.0 ~ 255.255.255.255.")},
      {"m_textCtrlGateway", 0, wxTRANSLATE("Invalid Default Gateway Format"),
       wxTRANSLATE("Invalid default gateway format! It should be between 0.0.0.0 ~ 255.255.255.255.")},
      {"m_textCtrlDNS1", 1, wxTRANSLATE("Invalid Domain Name Server 1 Format"),
       wxTRANSLATE("Invalid Domain Name Server 1 format! It should be between 0.0.0.0 ~ 255.255.255.255.")},
      {"m_textCtrlDNS2", 1, wxTRANSLATE("Invalid Domain Name Server 2 Format"),
       wxTRANSLATE("Invalid Domain Name Server 2 format! It should be between 0.0.0.0 ~ 255.255.255.255.")},
  };
  // Every restriction holds a pointer to dhcp_checked_, so it sees the checkbox state at the
  // moment it checks, not when it was built.
  for (const Rule& r : rules)
    engine->AddRestriction(
        new CRestrictIPFormat(r.field, wxGetTranslation(r.message), wxGetTranslation(r.title), &dhcp_checked_,
                              r.empty_allowed));
  engine->RegisterLinkRule(2, "m_chkNetwork_EnableDHCP", kAddressFields, 2);
  return engine->ApplyLinkRules();
}

void CZN4DlgSetup::OnDHCPCheck(wxCommandEvent& event) {
  // Keeps the flag the restrictions read in step with the checkbox, then reapplies the link rule
  // so the address fields follow it.
  dhcp_checked_ = event.IsChecked() ? 1 : 0;
  if (lan_engine_ != nullptr) lan_engine_->ApplyLinkRules();
}

void CZN4DlgSetup::OnLANNext(wxCommandEvent&) {
  if (lan_engine_ == nullptr) return;
  if (dhcp_checked_ == 0) {
    // A control that is missing, or is not a text field, yields an empty string.
    auto text = [this](const char* name) {
      auto* field = wxDynamicCast(lan_engine_->FindControl(name), wxTextCtrl);
      return field != nullptr ? field->GetValue().ToStdString() : std::string();
    };
    // Only once the three are addresses; the format rules speak first.
    if (auto f = session::rules::CheckGatewayInSubnet(text("m_textCtrlIPAddr"), text("m_textCtrlNetmask"),
                                                      text("m_textCtrlGateway"))) {
      gui::ShowMessageBox(wxGetTranslation(f->message), wxGetTranslation(f->title), wxOK | wxCENTRE, this);
      return;
    }
  }
  // A nonzero result means a field failed its restriction or saving failed, so the page stays
  // open.
  if (lan_engine_->ValidateAndSave() != 0) return;
  if (PrepareNextPage(wizard::SetupPage::kLAN)) SelectNextPage();
}

// Each setter runs only if the previous one returned 0. The first nonzero code is returned, and
// the setters that already succeeded stay applied.
int32_t CZN4DlgSetup::ApplyFoundAddress(const PCNetworkProfile& adapter, const std::string& address) {
  int32_t rc = keeper_->SetAddress(address);
  if (rc == 0) rc = keeper_->SetSubnet(Dotted(adapter.mask));
  if (rc == 0) rc = keeper_->SetGateway(Dotted(adapter.gateway));
  if (rc == 0) rc = keeper_->SetDNS1(Dotted(adapter.dns_server));
  if (rc == 0) rc = keeper_->SetDNS2(Dotted(adapter.second_dns_server));
  return rc;
}
