"""The Group Policy templates shipped beside the MSI: well-formed, the policies writing the agent's
values under its policy key, and every string and presentation the ADMX names present in each
language's ADML (a missing one makes the Group Policy editor and Intune's import refuse the file).
Usage: check-policy-templates.py FOLDER (holding the .admx and one folder per language)"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
folder = pathlib.Path(sys.argv[1])
admx_text = (folder / "corvane-duzorirod.admx").read_text(encoding="utf-8")
admx = ET.fromstring(admx_text)

policies = {p.get("name"): p for p in admx.findall(".//p:policy", NS)}
assert list(policies) == ["Backend", "CallPresence", "CallIgnoredPrograms", "Proxy"], list(policies)
for policy in policies.values():
    assert policy.get("class") == "Machine", "machine policies"
    assert policy.get("key") == r"Software\Policies\Corvane\Duzorirod", policy.get("key")
backend = policies["Backend"]
elements = {e.get("id"): e.get("valueName") for e in backend.findall("p:elements/p:text", NS)}
assert elements == {"BackendOrigin": "BackendOrigin", "ProjectKey": "ProjectKey"}, elements
# The agent reads CallPresence as a REG_DWORD switch (0 is off) and CallIgnoredPrograms as a
# REG_MULTI_SZ.
switch = policies["CallPresence"]
assert switch.get("valueName") == "CallPresence", switch.get("valueName")
assert switch.find("p:enabledValue/p:decimal", NS).get("value") == "1"
assert switch.find("p:disabledValue/p:decimal", NS).get("value") == "0"
ignored = policies["CallIgnoredPrograms"].findall("p:elements/p:multiText", NS)
assert [(e.get("id"), e.get("valueName")) for e in ignored] == [
    ("CallIgnoredPrograms", "CallIgnoredPrograms")], ignored
# The proxy's three REG_SZ values, each optional.
proxy = {e.get("id"): e.get("valueName") for e in policies["Proxy"].findall("p:elements/p:text", NS)}
assert proxy == {n: n for n in ("ProxyServer", "ProxyBypass", "ProxyPacUrl")}, proxy
assert not any(e.get("required") == "true"
               for e in policies["Proxy"].findall("p:elements/p:text", NS)), "optional values"

strings = set(re.findall(r"\$\(string\.([A-Za-z0-9_]+)\)", admx_text))
presentations = set(re.findall(r"\$\(presentation\.([A-Za-z0-9_]+)\)", admx_text))
for language in ("en-US", "fr-CA"):
    adml = ET.parse(folder / language / "corvane-duzorirod.adml").getroot()
    have = {s.get("id") for s in adml.findall(".//p:stringTable/p:string", NS)}
    assert strings <= have, f"{language}: strings missing: {sorted(strings - have)}"
    shown = {p.get("id"): p for p in adml.findall(".//p:presentationTable/p:presentation", NS)}
    assert presentations <= set(shown), f"{language}: presentations missing"
    refs = {box.get("refId") for box in shown["Backend"]}
    assert refs == set(elements), f"{language}: text boxes {refs}"
    lists = [box.get("refId") for box in shown["CallIgnoredPrograms"].findall("p:multiTextBox", NS)]
    assert lists == ["CallIgnoredPrograms"], f"{language}: list box {lists}"
    proxy_boxes = {box.get("refId") for box in shown["Proxy"]}
    assert proxy_boxes == set(proxy), f"{language}: proxy text boxes {proxy_boxes}"
print(f"policy templates: {len(strings)} strings and {len(presentations)} presentations in en-US and fr-CA")
