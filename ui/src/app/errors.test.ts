import { describe, expect, it } from "vitest";
import { formatShortTime } from "../i18n/format";
import { translatorFor } from "../i18n/translate";
import { errorFields, errorIdFor } from "./errors";

describe("errorIdFor", () => {
  it.each([
    ["cannot reach the release service: connection refused", "error.noConnection"],
    ["not enough disk space: 900 MB required, 12 MB free", "error.diskFull"],
    ["io: No space left on device (os error 28)", "error.diskFull"],
    ["could not write /r/staging/ab12: Disk quota exceeded (os error 122)", "error.diskFull"],
    [
      "hash mismatch for Data.pak: manifest says aa, downloaded bytes are bb",
      "error.corruptDownload",
    ],
    ["Zorvane is running. Close it before installing an update.", "error.gameRunning"],
    ["manifest signature is not valid for this launcher's public key", "error.signatureRejected"],
    [
      "manifest expired at 2025-01-01T00:00:00Z, so it was refused (possible freeze attack, or a stale mirror)",
      "error.releaseExpired",
    ],
    [
      "No release signing key is configured, so updates cannot be verified and are refused.",
      "error.notConfigured",
    ],
    ["the release cannot be verified", "error.notConfigured"],
    ["game executable not found. Looked in /r/game", "error.gameMissing"],
    ["Permission denied (os error 13)", "error.updateFailed"],
    ["", "error.updateFailed"],
    // Case does not matter; the first phrase in the fixed order wins.
    ["RELEASE EXPIRED", "error.releaseExpired"],
    ["Cannot Reach The Release Service", "error.noConnection"],
    ["signature of a manifest that expired", "error.signatureRejected"],
    ["hash mismatch: not enough disk space", "error.diskFull"],
    ["the game is running and its signature is bad", "error.gameRunning"],
    ["expired signing key", "error.releaseExpired"],
    // A repair refused under a hold, whatever the reason it quotes; only its whole form.
    [
      "Zorvane 1.1.0 cannot be repaired: its manifest cannot be read (installed-manifest.json does " +
        "not parse (bad signature at 3)). Zorvane 1.2.0 did not start and is held back until " +
        "2026-12-18T08:37:52Z.",
      "error.repairRefused",
    ],
    ["Zorvane 1.2.0 did not start and is held back until 2026-12-18T08:37:52Z.", "error.updateFailed"],
  ])("%j maps to %s", (message, id) => {
    expect(errorIdFor(message)).toBe(id);
  });
});

describe("errorFields", () => {
  it("carry the error's texts in the current language and the raw message", () => {
    expect(errorFields("Not Enough Disk Space: 1 MB free", translatorFor("tr"), "tr")).toEqual({
      progress: null,
      status: "HATA · DİSK DOLU",
      detail:
        "Bu güncelleme için diskte yeterli boş alan yok. Biraz yer aç, sonra TEKRAR DENE'ye bas.",
      diagnostic: "Not Enough Disk Space: 1 MB free",
    });
  });

  it("fill a refused repair's detail with the releases and the hold's end in local time", () => {
    const message =
      "Zorvane 1.1.0 cannot be repaired: its manifest cannot be read (x). Zorvane 1.2.0 did not " +
      "start and is held back until 2026-12-18T08:37:52Z.";
    const until = formatShortTime("2026-12-18T08:37:52Z", "en");
    expect(errorFields(message, translatorFor("en"), "en")).toEqual({
      progress: null,
      status: "ERROR · REPAIR REFUSED",
      detail:
        "The repair was refused: the list of files of Zorvane 1.1.0 cannot be read. 1.2.0 did " +
        `not start and is held back until ${until}.`,
      diagnostic: message,
    });
  });
});
