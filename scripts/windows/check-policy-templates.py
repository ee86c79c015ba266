"""The Group Policy templates shipped beside the MSI: well-formed, the policy writing the agent's
two values under its policy key, and every string and presentation the ADMX names present in each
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

policies = admx.findall(".//p:policy", NS)
assert [p.get("name") for p in policies] == ["Backend"], "one policy, Backend"
backend = policies[0]
assert backend.get("class") == "Machine", "a machine policy"
assert backend.get("key") == r"Software\Policies\Corvane\Duzorirod", backend.get("key")
elements = {e.get("id"): e.get("valueName") for e in backend.findall("p:elements/p:text", NS)}
assert elements == {"BackendOrigin": "BackendOrigin", "ProjectKey": "ProjectKey"}, elements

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
print(f"policy templates: {len(strings)} strings and {len(presentations)} presentation in en-US and fr-CA")
