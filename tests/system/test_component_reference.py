"""docs/components.md is made from the specification document that doverin serves, and from the
entries of the kinds that it leaves out, which the families' files keep under "Unlisted".

After changing a specification.yaml, renew it with: UPDATE_DOCS=1 ./hub test component_reference
"""

import itertools
import os

import yaml

from support.hub import CHECKOUT

INTRODUCTION = """\
# Components

<!-- Generated from src/automation/components/*/specification.yaml. Renew it with
     UPDATE_DOCS=1 ./hub test component_reference -->

Every kind that the action editor knows, with its properties. [Actions](actions.md) explains how
they are put together. The defaults are those that an editor fills in; an action written by hand
should give every required property itself. An encrypted property holds the output of
`doverin password`.

A few kinds run in actions although editors do not offer them; they come
[last](#kinds-that-editors-do-not-offer). Among them are `SQLite3Query` and `SQLite3Exec`, the
names by which actions run the kinds that editors show as `SQLiteQuery` and `SQLiteExec`.
"""

UNLISTED = "Kinds that editors do not offer"


def unlisted_kinds():
    """The entries of the kinds that the document leaves out, by name."""
    kinds = [entry for path in (CHECKOUT / "src/automation/components").glob("*/specification.yaml")
             for entry in yaml.safe_load(path.read_text()).get("Unlisted", [])]
    return sorted(kinds, key=lambda kind: kind["Kind"])


def completed(entry):
    """An entry of a family's file as the document gives one, with every member and its defaults."""
    def localized(value):
        return value if isinstance(value, dict) else {"Default": value or ""}

    def scalar(value):
        if isinstance(value, bool):
            return "true" if value else "false"
        return "" if value is None else str(value)

    def full(item):
        choices = [{**choice, "Value": scalar(choice["Value"])} for choice in item.get("Enumeration", [])]
        return {"UIType": "String", "Required": False, "Encrypt": False, "EnumerationEditable": False,
                **item, "Default": scalar(item.get("Default")), "Enumeration": choices or None,
                "Description": localized(item.get("Description"))}

    return {**entry, "Summary": localized(entry["Summary"]),
            "Description": localized(entry.get("Description")),
            "Properties": [full(item) for item in entry.get("Properties", [])]}


def text(localized):
    return localized["Default"].strip()


def property_row(entry):
    if entry["UIType"] == "BaseProperty":
        group = f"[{entry['Default']}](#base-properties-{entry['Default'].lower()})"
        cells = ["`BaseProperty`", "name", "", f"{text(entry['Description'])} See {group}."]
    else:
        marks = [entry["UIType"].lower()] + ["required"] * entry["Required"] + ["encrypted"] * entry["Encrypt"]
        choices = ", ".join(f"`{choice['Value']}`" if choice["Value"] else "empty"
                            for choice in entry["Enumeration"] or [])
        lead = "For example" if entry["EnumerationEditable"] else "One of"
        meaning = text(entry["Description"]) + (f" {lead} {choices}." if choices else "")
        cells = [f"`{entry['Id']}`", ", ".join(marks), entry["Default"] and f"`{entry['Default']}`", meaning]
    return "| " + " | ".join(cell.replace("|", "\\|").replace("\n", " ") for cell in cells) + " |"


def section(heading, description, properties):
    table = ["| property | type | default | meaning |", "|---|---|---|---|", *map(property_row, properties)]
    return [heading, description] + ["\n".join(table)] * bool(properties)


def render(document, unlisted):
    categories = [(name, list(kinds)) for name, kinds in
                  itertools.groupby(document["Components"], lambda kind: kind["Category"])]
    categories.append((UNLISTED, unlisted))
    index = [f"- **{name}:** " + ", ".join(f"[{kind['Kind']}](#{kind['Kind'].lower()})" for kind in kinds)
             for name, kinds in categories]
    blocks = [INTRODUCTION.strip(), "\n".join(index)]
    for name, kinds in categories:
        blocks.append(f"## {name}")
        for kind in kinds:
            description = f"{text(kind['Summary'])} {text(kind['Description'])}"
            blocks += section(f"### {kind['Kind']}", description, kind["Properties"])
    for group in document["BaseProperties"]:
        blocks += section(f"## Base properties {group['Category']}", text(group["Description"]),
                          group["Properties"])
    return "\n\n".join(blocks) + "\n"


def test_the_reference_matches_the_document(actions):
    reference = CHECKOUT / "docs/components.md"
    rendered = render(actions.api.get("/spec").json(), [completed(entry) for entry in unlisted_kinds()])
    if os.environ.get("UPDATE_DOCS"):
        reference.write_text(rendered)
    assert reference.read_text() == rendered
