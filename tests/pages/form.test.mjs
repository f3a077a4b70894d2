// Every embedded page keeps the form the window shell serves: one inline
// style carrying the nonce placeholder, one inline script admitted by its hash,
// nothing loaded from anywhere, nothing the policy would refuse.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { inline_scripts, launch, open_page, read_page } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

for (const file of ["index.html", "titlebar.html", "overlay.html"]) {
  test(`${file} is one self-contained document`, async () => {
    const source = read_page(file);
    assert.ok(!source.includes("\r"), "lines end with LF alone (the script hash covers every byte)");
    assert.match(source, /<meta charset="utf-8">/);
    assert.equal(source.match(/<style\b[^>]*>/g).join(), '<style nonce="__SHELL_STYLE_NONCE__">');
    assert.equal(source.match(/<script\b[^>]*>/g).join(), "<script>");
    assert.equal(inline_scripts(source).length, 1);

    const t = await open_page(browser, file, { bridge: {} });
    try {
      const found = await t.page.evaluate(() => {
        const all = [...document.querySelectorAll("*")];
        return {
          style_attributes: all.filter((el) => el.hasAttribute("style")).length,
          handler_attributes: all.flatMap((el) => [...el.attributes].filter((a) => a.name.startsWith("on")).map((a) => a.name)),
          loads: [...document.querySelectorAll("[src], link[href], img, iframe, object, embed")].length,
        };
      });
      assert.deepEqual(found.handler_attributes, []);
      assert.equal(found.style_attributes, 0);
      assert.equal(found.loads, 0);
      assert.deepEqual(await t.faults(), []);
    } finally {
      await t.close();
    }
  });
}
