/*
 * Builds the JSON text the container tests feed to json_2_bin, with every value written as a
 * quoted string and indented the way a user would type it. element_json gives one element object,
 * and container_json wraps a list of them in the top-level object with versions fixed at 1, 2, 3
 * and 4. Arguments are pasted in without escaping, so callers can slip in JSON escapes such as
 * "1\\n2" or comment text.
 */
#pragma once
// JSON descriptions written the way a user writes them, for the container tests.
#include <string>
#include <vector>

namespace qx::test {

// The payload always sits in a nested object holding "data" and "format"; format defaults to
// "hexadecimal_string".
inline std::string element_json(const std::string& enable, const std::string& type,
                                const std::string& payload_length, const std::string& data,
                                const std::string& format = "hexadecimal_string") {
    return "        {\n"
           "            \"enable\": \"" +
           enable +
           "\",\n"
           "            \"type\": \"" +
           type +
           "\",\n"
           "            \"payload_length\": \"" +
           payload_length +
           "\",\n"
           "            \"payload\": {\n"
           "                \"data\": \"" +
           data +
           "\",\n"
           "                \"format\": \"" +
           format +
           "\"\n"
           "            }\n"
           "        }";
}

// Magic 0x11223344, versions 1.2.3.4: the container starts 44 33 22 11 01 02 03 04.
inline std::string container_json(const std::string& max_size,
                                  const std::vector<std::string>& elements,
                                  const std::string& magic = "0x11223344") {
    std::string text =
        "{\n"
        "    \"config_format\": \"2\",\n"
        "    \"max_size\": \"" +
        max_size +
        "\",\n"
        "    \"magic\": \"" +
        magic +
        "\",\n"
        "    \"major_version\": \"1\",\n"
        "    \"minor_version\": \"2\",\n"
        "    \"minimum_version\": \"3\",\n"
        "    \"patch_version\": \"4\",\n"
        "    \"element_array\": [\n";
    // Elements are joined by ",\n" with no trailing comma; an empty list still yields a valid
    // empty array.
    for (std::size_t i = 0; i < elements.size(); ++i) text += (i ? ",\n" : "") + elements[i];
    return text + "\n    ]\n}\n";
}

}  // namespace qx::test
