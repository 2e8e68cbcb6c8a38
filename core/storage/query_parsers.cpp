// Readers of lsblk's and smartctl's JSON. Both programs change their output between versions
// (lsblk 2.33 writes "0"/"1" and sizes as text; smartctl leaves out what a drive lacks), so
// every field is taken only when it has a usable form and is absent otherwise.
#include <sys/sysmacros.h>

#include <charconv>

#include "core/records/record.h"
#include "core/storage/storage.h"
#include "core/util/text.h"

namespace corvane::storage {
namespace {

using Json = records::Json;

// Returns a pointer into the caller's JSON tree, so the tree must outlive it. A null pointer means
// either that the key is absent or that the value is not an object, and the readers below take
// null as "absent", so lookups can be passed straight to them.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// A path of keys into nested objects.
const Json* member(const Json& object, std::initializer_list<std::string_view> keys) {
  // An empty key list would return the object itself. A missing key or a non-object on the way
  // ends the walk with null, so {"raw", "value"} on an attribute without "raw" gives null.
  const Json* at = &object;
  for (auto key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}

// A string that is empty or blank counts as absent, as does any non-string. The copy into
// std::string is made in the same expression as the UTF-8 repair, while that temporary text still
// exists.
std::optional<std::string> text_of(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string trimmed(util::trim_unicode_space(util::lossy_utf8(value->get_ref<const std::string&>())));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::uint64_t> digits_of(std::string_view text) {
  text = util::trim_unicode_space(text);
  // std::from_chars takes no leading plus, so one is removed by hand. A minus sign is left in
  // place and makes the parse fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits and fit 64 bits: "512" gives 512, while "512 B" stops early at
  // the space and is refused, as is a number that overflows.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A non-negative whole number, or a text of decimal digits.
std::optional<std::uint64_t> number_of(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned is asked first so that values above the signed 64-bit maximum keep their full range.
  // A floating-point number matches no branch and is absent, even 3.0.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
  }
  if (value->is_string()) return digits_of(value->get_ref<const std::string&>());
  return std::nullopt;
}

// Accepts true/false, 0/1 and "0"/"1". Any other number, such as 2, is absent rather than true.
std::optional<bool> flag_of(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (auto number = number_of(value); number && *number <= 1) return *number == 1;
  return std::nullopt;
}

// Turns "8:1" into makedev(8, 1). Spaces around either half are tolerated because digits_of trims,
// but "8:1:2" fails, since the second half "1:2" is not all digits.
std::optional<dev_t> device_of(const Json* value) {
  auto text = text_of(value);
  if (!text) return std::nullopt;
  auto colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto major_number = digits_of(std::string_view(*text).substr(0, colon));
  auto minor_number = digits_of(std::string_view(*text).substr(colon + 1));
  // The range check comes before the casts to unsigned, which would otherwise silently cut a
  // larger number down to a different device.
  if (!major_number || !minor_number || *major_number > 0xFFFFFFFFu || *minor_number > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return makedev(static_cast<unsigned>(*major_number), static_cast<unsigned>(*minor_number));
}

// lsblk nests each device's holders (partitions, then dm devices on them) in "children"; a
// broken or hostile text cannot nest deeper than this.
constexpr int kMaxLsblkDepth = 32;

// Builds one node and then its children by recursion. A missing field does not reject the node:
// texts fall back to "", size to 0, and optional fields stay empty.
LsblkNode read_node(const Json& value, int depth) {
  LsblkNode node;
  node.name = text_of(member(value, "name")).value_or("");
  // An absent kernel name takes the display name, so kname is empty only when both are missing.
  node.kname = text_of(member(value, "kname")).value_or(node.name);
  node.path = text_of(member(value, "path")).value_or("");
  node.type = text_of(member(value, "type")).value_or("");
  node.device = device_of(member(value, "maj:min"));
  node.size = number_of(member(value, "size")).value_or(0);
  node.model = text_of(member(value, "model"));
  node.transport = text_of(member(value, "tran"));
  node.rotational = flag_of(member(value, "rota"));
  node.removable = flag_of(member(value, "rm"));
  node.read_only = flag_of(member(value, "ro")).value_or(false);
  node.partition_table = text_of(member(value, "pttype"));
  node.fstype = text_of(member(value, "fstype"));
  node.label = text_of(member(value, "label"));
  node.uuid = text_of(member(value, "uuid"));
  node.state = text_of(member(value, "state"));
  // The top level is depth 0, so a node at depth 32 is still kept but its own children are dropped
  // without an error.
  if (const Json* children = member(value, "children"); children && children->is_array() && depth < kMaxLsblkDepth) {
    for (const Json& child : *children) {
      if (child.is_object()) node.children.push_back(read_node(child, depth + 1));
    }
  }
  return node;
}

// smartctl's error and warning messages, the reasons it gives for what it could not read.
std::optional<std::string> smartctl_messages(const Json& document) {
  const Json* messages = member(document, {"smartctl", "messages"});
  if (!messages || !messages->is_array()) return std::nullopt;
  std::string joined;
  for (const Json& message : *messages) {
    auto severity = text_of(member(message, "severity"));
    auto text = text_of(member(message, "string"));
    // A message without a severity is kept, because an empty optional does not equal
    // "information". A message without text is skipped.
    if (!text || severity == "information") continue;
    if (!joined.empty()) joined += "; ";
    joined += *text;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// The raw value of an ATA SMART attribute by its id.
std::optional<std::uint64_t> ata_attribute_raw(const Json& document, std::uint64_t id) {
  const Json* table = member(document, {"ata_smart_attributes", "table"});
  if (!table || !table->is_array()) return std::nullopt;
  for (const Json& attribute : *table) {
    // An attribute without a usable id compares unequal and is passed over. The first match
    // decides: if its raw value is unusable the result is absent, and later rows are not tried.
    if (number_of(member(attribute, "id")) == id) return number_of(member(attribute, {"raw", "value"}));
  }
  return std::nullopt;
}

}  // namespace

// The column list and the lower-case keys in read_node must change together, since a column not
// requested reads as absent there. The -b option asks for sizes in bytes, which number_of can
// parse; "10G" would be refused.
std::vector<std::string> lsblk_arguments() {
  return {"lsblk", "--json", "-b", "-o",
          "NAME,KNAME,PATH,MAJ:MIN,TYPE,SIZE,MODEL,TRAN,ROTA,RM,RO,PTTYPE,FSTYPE,LABEL,UUID,STATE"};
}

std::expected<std::vector<LsblkNode>, std::string> parse_lsblk_json(std::string_view text) {
  auto document = records::parse_json_text(util::trim_unicode_space(text), nullptr);
  if (!document) return std::unexpected(document.error());
  const Json* devices = member(*document, "blockdevices");
  // A missing or non-array "blockdevices" is an error, whereas an empty array is a success with no
  // nodes.
  if (!devices || !devices->is_array()) return std::unexpected(std::string("no \"blockdevices\" array"));
  std::vector<LsblkNode> nodes;
  for (const Json& device : *devices) {
    if (device.is_object()) nodes.push_back(read_node(device, 0));
  }
  return nodes;
}

std::vector<std::string> smartctl_arguments(const std::string& device_path) {
  return {"smartctl", "--json", "-a", device_path};
}

// Fails only when the text does not parse or is not an object. Messages from smartctl itself go
// into facts.error beside whatever values could be read, so a caller may get both.
std::expected<SmartFacts, std::string> parse_smartctl_json(std::string_view text) {
  auto document = records::parse_json_text(util::trim_unicode_space(text), nullptr);
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return std::unexpected(std::string("the output is not a JSON object"));
  const Json& d = *document;
  SmartFacts facts;
  facts.error = smartctl_messages(d);
  facts.model = text_of(member(d, "model_name"));
  // SCSI drives may name themselves in two parts. A product without a vendor is enough for a
  // model, but a vendor alone is not.
  if (!facts.model) {
    auto vendor = text_of(member(d, "scsi_vendor"));
    auto product = text_of(member(d, "scsi_product"));
    if (vendor && product) {
      facts.model = *vendor + " " + *product;
    } else if (product) {
      facts.model = product;
    }
  }
  facts.size = number_of(member(d, {"user_capacity", "bytes"}));
  // A reported capacity of 0 is treated as unknown.
  if (facts.size == 0u) facts.size.reset();

  // Selects which fields are read for wear and read errors below. A missing protocol counts as not
  // NVMe.
  const bool nvme = text_of(member(d, {"device", "protocol"})) == "NVMe";
  // A reported rotation rate decides before the protocol does: 0 gives "SSD" and 7200 gives "HDD".
  // With no rate, a drive that is not NVMe keeps its media type absent.
  if (auto rotation = number_of(member(d, "rotation_rate"))) {
    facts.media_type = *rotation == 0 ? "SSD" : "HDD";
  } else if (nvme) {
    facts.media_type = "SSD";
  }

  // Without a usable verdict the health stays absent. A missing critical_warning does not compare
  // greater than 0, so a passing NVMe drive without that field stays "Healthy".
  if (auto passed = flag_of(member(d, {"smart_status", "passed"}))) {
    facts.health_status = *passed ? "Healthy" : "Unhealthy";
    // NVMe drives pass while warning of spare capacity, temperature or read-only media.
    if (*passed && nvme && number_of(member(d, {"nvme_smart_health_information_log", "critical_warning"})) > 0u) {
      facts.health_status = "Warning";
    }
  }
  facts.temperature = number_of(member(d, {"temperature", "current"}));
  facts.power_on_hours = number_of(member(d, {"power_on_time", "hours"}));

  if (nvme) {
    facts.wear = number_of(member(d, {"nvme_smart_health_information_log", "percentage_used"}));
    facts.read_errors_uncorrected = number_of(member(d, {"nvme_smart_health_information_log", "media_errors"}));
  } else {
    // The SCSI counter is tried before the ATA attributes. A counter of 0 is a present value, so
    // it ends the search and the attributes are not consulted.
    facts.wear = number_of(member(d, "scsi_percentage_used_endurance_indicator"));
    facts.read_errors_uncorrected =
        number_of(member(d, {"scsi_error_counter_log", "read", "total_uncorrected_errors"}));
    // Reported_Uncorrect, else Offline_Uncorrectable.
    if (!facts.read_errors_uncorrected) facts.read_errors_uncorrected = ata_attribute_raw(d, 187);
    if (!facts.read_errors_uncorrected) facts.read_errors_uncorrected = ata_attribute_raw(d, 198);
  }
  return facts;
}

}  // namespace corvane::storage
