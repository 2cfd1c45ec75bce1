/*
 * Checks the generated HTML against configurations loaded from short file texts. Most expectations
 * compare exact markup, so a change of blanks, attribute order or line ends in the builders shows
 * up here. Where the full text would be long, the tests compare its start and end and count the
 * pieces between. Items that a file text does not supply are added to the Config by hand.
 */
#include "web/config_html.h"

#include <gtest/gtest.h>

#include "config/config_test_env.h"

namespace tav {
namespace {

// Moves on by one byte after a hit, so overlapping hits would count too.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ConfigTest, ConfigPageLacksGroupAndUserAndEscapesValues) {
  std::unique_ptr<Config> config = load("cdrecordArgs=-v <x>\n");
  std::string page = configPage(*config);
  const std::string start =
      "<html>\n<head><title>Configuration of TAVserver</title></head><body>\n\n"
      "<h1># Configuration of TAVserver</h1>\n\n";
  // rfind with position 0 can match only at the very start, which makes it a prefix test; the page
  // is printed when it fails.
  EXPECT_EQ(page.rfind(start + "<h2># 1. Features</h2>\naudioCDSupport = on<br>\n", 0), 0u) << page;
  EXPECT_NE(page.find("<h2># 2. Server</h2>\nportNo = 12411<br>\n"), std::string::npos);
  EXPECT_EQ(page.find("group"), std::string::npos);
  EXPECT_EQ(page.find("user = "), std::string::npos);
  // The leading line feed demands that the name starts a line of the page.
  EXPECT_NE(page.find("\ngrowisofsPath = "), std::string::npos);
  EXPECT_NE(page.find("cdrecordArgs = -v &lt;x&gt;<br>\n"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
}

TEST_F(ConfigTest, SpeedSelectOffersTheSpeedsOfTheMedium) {
  std::unique_ptr<Config> config = load("device.W-1.CD=24\ndevice.W-1.DVD=0\ndevice.W-1.DVD+RW=3\n");
  // The counts include the "-" entry: 20 + 1 for CD, 12 + 1 for DVD and 8 + 1 for DVD+RW.
  const std::pair<const char*, int> cases[] = {{"CD", 21}, {"DVD", 13}, {"DVD+RW", 9}};
  for (const auto& [medium, options] : cases)
    EXPECT_EQ(count(speedSelect(*config, "device.W-1", medium), "<option"), options) << medium;

  std::string cd = speedSelect(*config, "device.W-1", "CD");
  EXPECT_EQ(cd.rfind("<select name=\"device.W-1.CD\" size=\"1\"><option value=\"0\">-</option>"
                     "<option value=\"1\">1x</option><option value=\"2\">2x</option>",
                     0),
            0u);
  EXPECT_NE(cd.find("<option selected value=\"24\">24x</option>"), std::string::npos);
  // "selected" occurs once in the whole list, so no second speed is marked beside 24.
  EXPECT_EQ(count(cd, "selected"), 1);
  EXPECT_TRUE(cd.ends_with("<option value=\"64\">64x</option></select>\n"));
  EXPECT_TRUE(speedSelect(*config, "device.W-1", "DVD").ends_with("<option value=\"32\">32x</option></select>\n"));
  // Neither "-" nor a speed outside the list is marked.
  EXPECT_EQ(count(speedSelect(*config, "device.W-1", "DVD"), "selected"), 0);
  EXPECT_EQ(count(speedSelect(*config, "device.W-1", "DVD+RW"), "selected"), 0);

  // Two different failures: no item exists for W-2, while device.T.CD exists but holds text
  // instead of an integer.
  EXPECT_EQ(TAV_THROWN_MESSAGE(speedSelect(*config, "device.W-2", "CD")), "device.W-2.CD does not exist");
  config->addItem(ConfigItem("device.T.CD", std::string("fast")));
  EXPECT_EQ(TAV_THROWN_MESSAGE(speedSelect(*config, "device.T", "CD")), "Integer expected");
}

TEST_F(ConfigTest, SpeedSelectShowsTheEditorValue) {
  std::unique_ptr<Config> config = load("device.W-1.CD=24\n");
  // The editor is changed to 8 without applyEditor, so the configured value is still 24. The
  // marked 8 shows that the list follows the editor.
  config->setEditorText(config->indexOf("device.W-1.CD"), "8");
  EXPECT_NE(speedSelect(*config, "device.W-1", "CD").find("<option selected value=\"8\">"), std::string::npos);
}

TEST_F(ConfigTest, WriterRowsShowTheEscapedDescriptionAndTheSpeedLists) {
  std::unique_ptr<Config> config = load("");
  WriterRecord writer;
  writer.name = "device.SIM-1";
  writer.description = "TAVSIM CD-RW <SIM> 1.00";
  // speedSelect throws for a missing item, so the simulated drive needs an item for each medium
  // before its row can be built.
  for (std::string_view medium : kDriveMediumNames)
    config->addItem(ConfigItem(std::string("device.SIM-1.") + std::string(medium), 0));
  config->setWriters({writer});
  std::string rows = writerTableRows(*config);
  const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  // The expected cell reuses speedSelect, whose own markup the tests above pin down; here only the
  // arrangement of the cells is at stake.
  EXPECT_EQ(rows.rfind("<tr>" + cell + "1</td>" + cell + "TAVSIM CD-RW &lt;SIM&gt; 1.00</td>" + cell +
                           speedSelect(*config, "device.SIM-1", "CD") + "</td>",
                       0),
            0u);
  EXPECT_TRUE(rows.ends_with(speedSelect(*config, "device.SIM-1", "DVD+RW") + "</td></tr>"));
  // Ten cells: the number, the description and eight speed lists.
  EXPECT_EQ(count(rows, cell), 10);
}

TEST_F(ConfigTest, WidgetsShowTheEditorValues) {
  std::unique_ptr<Config> config = load("verify=1\nshowUsers=off\n");
  // A reload shows the file's values in the editor.
  config->resetEditor();
  EXPECT_EQ(checkbox(*config, "showUsers"),
            "<input type=\"hidden\" name=\"showUsers\" value=\"off\"><input type=\"checkbox\" name=\"showUsers\" "
            "value=\"on\"> showUsers");
  config->setEditorText(config->indexOf("showUsers"), "on");
  // The hidden input comes first with "off", so this search can match only the checkbox itself.
  EXPECT_NE(checkbox(*config, "showUsers").find("value=\"on\" checked=\"checked\">"), std::string::npos);
  // portNo exists but is no Boolean item, whereas "nothing" is no item at all; the messages keep
  // the two apart.
  EXPECT_EQ(TAV_THROWN_MESSAGE(checkbox(*config, "portNo")), "invalid item in getEditorBoolean");
  EXPECT_EQ(TAV_THROWN_MESSAGE(checkbox(*config, "nothing")), "nothing does not exist");

  std::string list = fourStateSelect(*config, "verify");
  // With verify=1 the second entry is marked, since the entries are numbered from 0.
  EXPECT_EQ(list,
            "<select name=\"verify\" size=\"1\">\n"
            "\t<option value=\"0\"><i18n>Never</i18n></option>\n"
            "\t<option selected value=\"1\"><i18n>Option</i18n> (<i18n>off</i18n>)</option>\n"
            "\t<option value=\"2\"><i18n>Option</i18n> (<i18n>on</i18n>)</option>\n"
            "\t<option value=\"3\"><i18n>Always</i18n></option>\n"
            "</select>");
}

}  // namespace
}  // namespace tav
