// Signed patches: korvex-pack signs with its own keys and with keys made by `minisign -G`, the real
// minisign tool verifies what korvex-pack signed, and an installer whose registry lists trusted
// keys refuses an unsigned, tampered or foreign payload before it writes anything out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "patch_fixture.h"
#include "platform/patch_signature.h"
#include "platform/payload.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// Goes unquoted into a shell `echo` below, so it must hold no spaces or characters special to the
// shell.
constexpr const char* kPassword = "k0rvex-signing";

// Lowest byte first: LittleEndian(300, 2) gives 2C 01, as 300 is 0x012C. Higher bytes that do not
// fit in the count are dropped.
std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The signed message, built here from the payload's blocks as the format describes it, so the
// test does not trust the installer's own reading.
std::string SignedMessage(const std::string& installer) {
  Payload payload = Payload::OfFile(installer);
  std::string message;
  // Blocks are taken in payload order, which is part of what is signed. The signature block is
  // skipped, since a signature cannot cover itself.
  for (const PayloadBlock& block : payload.Blocks()) {
    if (block.name == kPatchSignatureBlock)
      continue;
    // The lengths before the name and the contents keep block borders unambiguous. A block "AB" of
    // 3 bytes gives 2 + 2 + 8 + 3 = 15 bytes.
    message += LittleEndian(block.name.size(), 2) + block.name + LittleEndian(block.size, 8) +
               payload.Read(block.name);
  }
  return message;
}

// The base64 line of a public key file.
std::string KeyLine(const std::string& public_key_file) {
  return Lines(ReadFile(public_key_file)).at(1);
}

// Gives each test its own keys, registry file and TEMP folder, so no key or setting of the machine
// plays a part. Tests make a key, pack with it, name the trusted keys through Trust and then run
// the installer.
class SigningTest : public ::testing::Test {
 protected:
  // A key pair made by minisign itself, without a password: `name`.pub and `name`.key.
  void MakeMinisignKey(const std::string& name = "minisign") {
    // Without -W the tool would wait for a password.
    ProgramResult made = RunProgram(
        {"minisign", "-G", "-W", "-p", temp_.File(name + ".pub"), "-s", temp_.File(name + ".key")});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  std::string Pack(const std::string& name, const std::vector<std::string>& extra = {}) {
    std::string installer = temp_.File(name);
    std::vector<std::string> args = {"--patch",       sources_.folder, "--params",
                                     sources_.params, "--output",      installer};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramResult packed = RunPack(args);
    EXPECT_EQ(packed.status, 0) << packed.err;
    return installer;
  }

  // The registry lists these keys as PublicKey1, PublicKey2, ...
  void Trust(const std::vector<std::string>& key_lines) {
    // The whole file is rewritten, so a call replaces the keys of the previous one. An empty list
    // leaves the section with no keys in it.
    std::string text = "[SOFTWARE\\Lumera\\PatchSigning]\n";
    for (size_t i = 0; i < key_lines.size(); ++i)
      text += "PublicKey" + std::to_string(i + 1) + "=" + key_lines[i] + "\n";
    WriteFile(registry_, text);
  }

  ProgramResult Extract(const std::string& installer, const std::string& target) {
    fs::create_directories(private_temp_);
    return RunProgram({installer, "-extract", target},
                      {{"TEMP", private_temp_}, {"KORVEX_REGISTRY", registry_}});
  }

  // A refusal has four signs: a failing status, the expected message, no target file and an empty
  // TEMP folder. The target has the same name in each call, so it must not exist beforehand.
  void ExpectRefused(const std::string& installer, const std::string& message,
                     const std::string& label) {
    std::string target = temp_.File("refused.pdt");
    ProgramResult result = Extract(installer, target);
    EXPECT_NE(result.status, 0) << label;
    EXPECT_NE(result.err.find(ConsoleForm(message)), std::string::npos)
        << label << ": " << result.out << result.err;
    EXPECT_FALSE(fs::exists(target)) << label << ": the refused patch was written out";
    EXPECT_TRUE(fs::is_empty(private_temp_)) << label;
  }

  TempFolder temp_;
  PatchSources sources_ = WritePatchSources(temp_);
  std::string registry_ = temp_.Write("registry.ini", "");
  std::string private_temp_ = temp_.File("private-temp");
  // These two paths match the default name of MakeMinisignKey, which has to run before they are
  // used.
  std::string minisign_public_ = temp_.File("minisign.pub");
  std::string minisign_secret_ = temp_.File("minisign.key");
};

TEST_F(SigningTest, NewKeySignsAndMinisignVerifies) {
  std::string key = temp_.File("vendor.key");
  // The password arrives on standard input. The paths are passed as "$0" and "$1" instead of being
  // pasted into the script, so the shell does not split or interpret them.
  ProgramResult made =
      RunProgram({"sh", "-c", std::string("echo ") + kPassword + " | \"$0\" --new-key \"$1\"",
                  KORVEX_PACK, key});
  ASSERT_EQ(made.status, 0) << made.err;
  // The secret key must be readable and writable by its owner and nobody else, mode 0600.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(made.out.find(KeyLine(key + ".pub")), std::string::npos) << made.out;

  std::string installer = temp_.File("signed");
  ProgramResult signed_pack =
      RunProgram({"sh", "-c",
                  std::string("echo ") + kPassword + " | \"$0\" --patch \"$1\" --params \"$2\" " +
                      "--output \"$3\" --sign \"$4\"",
                  KORVEX_PACK, sources_.folder, sources_.params, installer, key});
  ASSERT_EQ(signed_pack.status, 0) << signed_pack.err;
  // The same run with a wrong password has to fail before the installer file is created.
  ProgramResult wrong = RunProgram(
      {"sh", "-c",
       "echo wrong | \"$0\" --patch \"$1\" --params \"$2\" --output \"$3\" --sign \"$4\"",
       KORVEX_PACK, sources_.folder, sources_.params, temp_.File("never"), key});
  EXPECT_NE(wrong.status, 0);
  EXPECT_FALSE(fs::exists(temp_.File("never")));

  std::string message = temp_.Write("message", SignedMessage(installer));
  // minisign looks for the signature beside the message, under the message's name with ".minisig"
  // added.
  WriteFile(message + ".minisig", Payload::OfFile(installer).Read(kPatchSignatureBlock));
  ProgramResult verified = RunProgram({"minisign", "-V", "-m", message, "-p", key + ".pub"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  Trust({KeyLine(key + ".pub")});
  ProgramResult extracted = Extract(installer, temp_.File("out.pdt"));
  EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
}

TEST_F(SigningTest, MinisignKeySignsPatchThatInstallerAccepts) {
  MakeMinisignKey();
  std::string installer = Pack("signed", {"--sign", minisign_secret_});
  std::string message = temp_.Write("message", SignedMessage(installer));
  WriteFile(message + ".minisig", Payload::OfFile(installer).Read(kPatchSignatureBlock));
  ProgramResult verified = RunProgram({"minisign", "-V", "-m", message, "-p", minisign_public_});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  // Accepted at any place of the list.
  MakeMinisignKey("other");
  // The matching key stands second, so a first key that does not match must not end the search.
  Trust({KeyLine(temp_.File("other.pub")), KeyLine(minisign_public_)});
  ProgramResult extracted = Extract(installer, temp_.File("out.pdt"));
  EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
  EXPECT_EQ(ReadFile(temp_.File("out.pdt")), Payload::OfFile(installer).Read(kPatchBlock));
}

TEST_F(SigningTest, AnyFlippedByteOfThePayloadIsRefused) {
  MakeMinisignKey();
  std::string installer = Pack("signed", {"--sign", minisign_secret_});
  Trust({KeyLine(minisign_public_)});
  Payload payload = Payload::OfFile(installer);
  std::string bytes = ReadFile(installer);
  std::vector<std::pair<std::string, uint64_t>> places;
  // Offsets count from the start of the installer file. A block of 10 bytes at offset 100 is
  // changed at 100, 105 and 109.
  for (const PayloadBlock& block : payload.Blocks()) {
    places.push_back({"first byte of " + block.name, block.offset});
    places.push_back({"middle of " + block.name, block.offset + block.size / 2});
    places.push_back({"last byte of " + block.name, block.offset + block.size - 1});
  }
  // Relies on the signature being the last block. Its text starts with "untrusted comment: ", 19
  // characters, so byte 25 lies in the free text after that. The position three bytes past the
  // block's end is in the directory that follows.
  const PayloadBlock& last = payload.Blocks().back();
  places.push_back({"untrusted comment of the signature", last.offset + 25});
  places.push_back({"directory", last.offset + last.size + 3});
  for (const auto& [label, at] : places) {
    // Starts again from the intact bytes, so a single byte differs in each round.
    std::string tampered = bytes;
    // Flipping the lowest bit changes the byte whatever its value, for example 0x41 to 0x40.
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    std::string file = temp_.File("tampered");
    WriteFile(file, tampered);
    // The file was written as plain data and must be executable to be run as an installer.
    fs::permissions(file, fs::perms::owner_all);
    std::string target = temp_.File("refused.pdt");
    fs::remove(target);
    ProgramResult result = Extract(file, target);
    EXPECT_NE(result.status, 0) << label;
    EXPECT_FALSE(fs::exists(target)) << label;
  }
  // The untouched installer still works, which shows that the refusals above come from the changed
  // byte.
  ProgramResult intact = Extract(installer, temp_.File("out.pdt"));
  EXPECT_EQ(intact.status, 0) << intact.out << intact.err;
}

TEST_F(SigningTest, TrustedKeysRefuseUnsignedForeignAndTamperedPatches) {
  MakeMinisignKey();
  MakeMinisignKey("foreign");
  std::string foreign_public = temp_.File("foreign.pub");
  std::string foreign_secret = temp_.File("foreign.key");
  std::string unsigned_installer = Pack("unsigned");
  std::string foreign = Pack("foreign", {"--sign", foreign_secret});
  // The first line of the public key file ends with the key's ID; cutting the fixed text before it
  // leaves the ID that the refusal message must name.
  std::string foreign_id =
      Lines(ReadFile(foreign_public))
          .at(0)
          .substr(std::string("untrusted comment: minisign public key ").size());

  Trust({KeyLine(minisign_public_)});
  ExpectRefused(unsigned_installer,
                "Патч не підписано, а на цьому сервері дозволено встановлювати лише патчі, "
                "підписані довіреним ключем.",
                "unsigned");
  ExpectRefused(foreign,
                "Патч підписано ключем " + foreign_id +
                    ", якого немає серед довірених ключів (розділ реєстру "
                    "SOFTWARE\\Lumera\\PatchSigning).",
                "foreign key");
  // A damaged entry in the list is reported by its number, ahead of the complaint about the
  // foreign key that the same installer got above.
  Trust({KeyLine(minisign_public_), "RWQ-not-a-key"});
  ExpectRefused(foreign,
                "Довірений ключ PublicKey2 (розділ реєстру SOFTWARE\\Lumera\\PatchSigning) "
                "пошкоджено",
                "damaged trusted key");

  // Without trusted keys nothing changes: signed or not, the patch comes out.
  Trust({});
  EXPECT_EQ(Extract(unsigned_installer, temp_.File("a.pdt")).status, 0);
  EXPECT_EQ(Extract(foreign, temp_.File("b.pdt")).status, 0);
}

}  // namespace
}  // namespace korvex::test
