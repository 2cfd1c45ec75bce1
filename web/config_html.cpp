/*
 * Builds pieces of HTML by appending to strings, with everything read from the Config the caller
 * passes. The full page walks the generated configuration lines, while the lists and checkboxes
 * show editor values, which a posted form changes before they are applied; the key useUTF8 is the
 * exception. The writer rows call the speed list builder for each medium, so one missing or
 * non-integer speed item makes the whole table throw.
 */
#include "web/config_html.h"

#include <vector>

#include "config/config.h"
#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

// The order of the tests matters. "device.W-1.DVD" ends in ".DVD" and gets speeds up to 32, while
// "device.W-1.DVD+RW" falls to the second test and stops at 16. Other keys count as CD: 7 low
// speeds plus 16 to 64 in steps of 4, which makes 20.
std::vector<int> offeredSpeeds(std::string_view key) {
  if (key.ends_with(".DVD")) return {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 28, 32};
  if (key.find(".DVD-") != std::string_view::npos || key.find(".DVD+") != std::string_view::npos)
    return {1, 2, 4, 6, 8, 10, 12, 16};
  std::vector<int> speeds = {1, 2, 4, 6, 8, 10, 12};
  for (int speed = 16; speed <= 64; speed += 4) speeds.push_back(speed);
  return speeds;
}

ConfigValue editorValue(const Config& config, std::string_view key) {
  return config.item(config.indexOf(key)).editorValue;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    // Single quotes stay as they are, so attribute values built from the result need double
    // quotes.
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string configPage(const Config& config) {
  std::string text =
      "<html>\n"
      "<head><title>Configuration of TAVserver</title></head>"
      "<body>\n\n"
      "<h1># Configuration of TAVserver</h1>\n\n";
  for (const GeneratedLine& line : config.configLines(false)) {
    text += line.section ? "<h2>" + line.name + "</h2>\n" : line.name + " = " + escapeHtml(line.value) + "<br>\n";
  }
  return text + "</body>\n</html>\n";
}

std::string speedSelect(const Config& config, std::string_view devicePrefix, std::string_view medium) {
  std::string key = std::string(devicePrefix) + "." + std::string(medium);
  ConfigValue value = editorValue(config, key);
  // The pointer refers into the local copy, which lives until the return. An item holding text
  // yields null here and ends in the exception.
  const int* current = std::get_if<int>(&value);
  if (!current) throw Exception("Integer expected");
  std::string text = "<select name=\"" + escapeHtml(key) + "\" size=\"1\"><option value=\"0\">-</option>";
  for (int speed : offeredSpeeds(key)) {
    std::string number = std::to_string(speed);
    // A speed that is not offered, such as 3 for DVD+RW, marks no entry; a browser then shows the
    // first one, "-".
    text += std::string("<option") + (speed == *current ? " selected" : "") + " value=\"" + number + "\">" + number +
            "x</option>";
  }
  return text + "</select>\n";
}

std::string writerTableRows(const Config& config) {
  constexpr std::string_view kCellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  constexpr std::string_view kCellEnd = "</td>";
  std::string rows;
  std::vector<WriterRecord> table = config.writers();
  for (size_t i = 0; i < table.size(); ++i) {
    auto cell = [&](std::string_view content) {
      rows += kCellStart;
      rows += content;
      rows += kCellEnd;
    };
    rows += "<tr>";
    cell(std::to_string(i + 1));
    // The description is what the drive says about itself.
    cell(escapeHtml(table[i].description));
    // The order of kDriveMediumNames is the order of the columns.
    for (std::string_view medium : kDriveMediumNames) cell(speedSelect(config, table[i].name, medium));
    rows += "</tr>";
  }
  return rows;
}

std::string checkbox(const Config& config, std::string_view key) {
  bool on;
  if (key == "useUTF8") {
    on = config.mkisofsWithUTF8();
    Log::instance().logf(kLogToolOutput, "mkisofsWithUTF8=%d", on ? 1 : 0);
  } else {
    on = config.getEditorBoolean(key);
  }
  std::string name(key);
  // Both inputs share one name, and a ticked box sends "off" and then "on". The form is applied in
  // order with the last value winning, so the hidden field has to stay in front.
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"off\"><input type=\"checkbox\" name=\"" + name +
         "\" value=\"on\"" + (on ? " checked=\"checked\"" : "") + "> " + name;
}

std::string fourStateSelect(const Config& config, std::string_view key) {
  static constexpr const char* kLabels[] = {"<i18n>Never</i18n>", "<i18n>Option</i18n> (<i18n>off</i18n>)",
                                            "<i18n>Option</i18n> (<i18n>on</i18n>)", "<i18n>Always</i18n>"};
  // Compared as text, so an item holding the number 2 and one holding the text "2" select the same
  // entry. A value outside 0 to 3 selects none.
  std::string current = valueText(editorValue(config, key));
  std::string text = "<select name=\"" + std::string(key) + "\" size=\"1\">\n";
  for (int i = 0; i < 4; ++i) {
    std::string digits = std::to_string(i);
    text += std::string("\t<option ") + (current == digits ? "selected " : "") + "value=\"" + digits + "\">" +
            kLabels[i] + "</option>\n";
  }
  return text + "</select>";
}

}  // namespace tav
