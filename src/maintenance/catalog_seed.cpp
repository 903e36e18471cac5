/*
 * Holds the demo product catalogue as one SQL text built into the program and hands it out on
 * request; nothing here opens a database or runs it. The script is a row of independent INSERT
 * statements, so their order does not matter, and running it again adds only products whose sku is
 * missing. It opens no transaction of its own, so whether a failure halfway leaves some rows
 * behind depends on how the caller runs it. Editing a row here does not change databases that
 * already hold that sku.
 */
#include "maintenance/catalog_seed.hpp"

namespace tarvo::maintenance {

namespace {

// Keyed by sku with INSERT OR IGNORE: products already present keep their rows as they are.
constexpr std::string_view CATALOG_SEED_SCRIPT =
    R"SQL(-- Product Catalog Seed Data
-- Only loaded when explicitly requested (quick reset, demo inventory)
-- Uses INSERT OR IGNORE to avoid conflicts with existing products

INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('PARA', 'Paracetamol', 'Hospital Supplier', 'Analgésico', 0, 'Unidad', '500 mg - Tabletas', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('IBUP', 'Ibuprofeno', 'Hospital Supplier', 'Antiinflamatorio', 0, 'Unidad', '400 mg - Tabletas', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('KETO', 'Ketorolaco', 'Hospital Supplier', 'Analgésico inyectable', 0, 'Ampolla', '30 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('DICL', 'Diclofenaco', 'Hospital Supplier', 'Antiinflamatorio', 0, 'Ampolla', '75 mg/3 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('TRAM', 'Tramadol', 'Hospital Supplier', 'Analgésico opioide', 1, 'Ampolla', '100 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('MORF', 'Morfina', 'Hospital Supplier', 'Analgésico opioide', 1, 'Ampolla', '10 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('FENT', 'Fentanilo', 'Hospital Supplier', 'Analgésico opioide', 1, 'Ampolla', '0,1 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('CEFT', 'Ceftriaxona', 'Hospital Supplier', 'Antibiótico', 0, 'Vial', '1 g - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('CEFA', 'Cefazolina', 'Hospital Supplier', 'Antibiótico', 0, 'Vial', '1 g - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('AMOX-ACID-CLAV', 'Amoxicilina + Ácido Clavulánico', 'Hospital Supplier', 'Antibiótico', 0, 'Vial', '1,2 g - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('PIPE-TAZO', 'Piperacilina + Tazobactam', 'Hospital Supplier', 'Antibiótico', 0, 'Vial', '4,5 g - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('MERO', 'Meropenem', 'Hospital Supplier', 'Antibiótico', 0, 'Vial', '1 g - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('VANC', 'Vancomicina', 'Hospital Supplier', 'Antibiótico', 0, 'Vial', '500 mg - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('METR', 'Metronidazol', 'Hospital Supplier', 'Antibiótico', 0, 'Bolsa', '500 mg/100 ml - Bolsa', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('CIPR', 'Ciprofloxacino', 'Hospital Supplier', 'Antibiótico', 0, 'Bolsa', '400 mg/200 ml - Bolsa', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('GENT', 'Gentamicina', 'Hospital Supplier', 'Antibiótico', 0, 'Ampolla', '80 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('ADRE', 'Adrenalina', 'Hospital Supplier', 'Cardiovascular', 0, 'Ampolla', '1 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('NORA', 'Noradrenalina', 'Hospital Supplier', 'Cardiovascular', 0, 'Ampolla', '4 mg/4 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('FURO', 'Furosemida', 'Hospital Supplier', 'Diurético', 0, 'Ampolla', '20 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('AMIO', 'Amiodarona', 'Hospital Supplier', 'Antiarrítmico', 0, 'Ampolla', '150 mg/3 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('MIDA', 'Midazolam', 'Hospital Supplier', 'Sedante', 1, 'Ampolla', '15 mg/3 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('PROP', 'Propofol', 'Hospital Supplier', 'Anestésico', 0, 'Vial', '200 mg/20 ml - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('LIDO', 'Lidocaína', 'Hospital Supplier', 'Anestésico local', 0, 'Ampolla', '2% - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('BUPI', 'Bupivacaína', 'Hospital Supplier', 'Anestésico local', 0, 'Ampolla', '0,5% - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('ROCU', 'Rocuronio', 'Hospital Supplier', 'Bloqueador neuromuscular', 0, 'Vial', '50 mg/5 ml - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('ATRA', 'Atracurio', 'Hospital Supplier', 'Bloqueador neuromuscular', 0, 'Ampolla', '50 mg/5 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('OMEP', 'Omeprazol', 'Hospital Supplier', 'Gastrointestinal', 0, 'Vial', '40 mg - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('RANI', 'Ranitidina', 'Hospital Supplier', 'Gastrointestinal', 0, 'Ampolla', '50 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('METO', 'Metoclopramida', 'Hospital Supplier', 'Antiemético', 0, 'Ampolla', '10 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('ONDA', 'Ondansetrón', 'Hospital Supplier', 'Antiemético', 0, 'Ampolla', '8 mg/4 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('HIDR', 'Hidrocortisona', 'Hospital Supplier', 'Corticoide', 0, 'Vial', '100 mg - Vial', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('DEXA', 'Dexametasona', 'Hospital Supplier', 'Corticoide', 0, 'Ampolla', '4 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('PRED', 'Prednisona', 'Hospital Supplier', 'Corticoide', 0, 'Unidad', '20 mg - Tabletas', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('LORA', 'Loratadina', 'Hospital Supplier', 'Antialérgico', 0, 'Unidad', '10 mg - Tabletas', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('CLOR', 'Clorfenamina', 'Hospital Supplier', 'Antialérgico', 0, 'Ampolla', '10 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('SALB', 'Salbutamol', 'Hospital Supplier', 'Respiratorio', 0, 'Inhalador', '100 mcg/dosis - Inhalador', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('IPRA', 'Ipratropio', 'Hospital Supplier', 'Respiratorio', 0, 'Inhalador', '20 mcg/dosis - Inhalador', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('BUDE', 'Budesonida', 'Hospital Supplier', 'Respiratorio', 0, 'Ampolla', '0,5 mg/2 ml - Ampolla para nebulizar', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('HEPA-SODI', 'Heparina sódica', 'Hospital Supplier', 'Anticoagulante', 1, 'Ampolla', '5000 UI/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('ENOX', 'Enoxaparina', 'Hospital Supplier', 'Anticoagulante', 0, 'Unidad', '40 mg/0.4 ml - Jeringa prellenada', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('ACID-TRAN', 'Ácido tranexámico', 'Hospital Supplier', 'Hemostático', 0, 'Ampolla', '500 mg/5 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('VITA-K', 'Vitamina K', 'Hospital Supplier', 'Hemostático', 0, 'Ampolla', '10 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('INSU-CRIS', 'Insulina cristalina', 'Hospital Supplier', 'Antidiabético', 1, 'Frasco', '100 UI/ml - Frasco', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('INSU-NPH', 'Insulina NPH', 'Hospital Supplier', 'Antidiabético', 1, 'Frasco', '100 UI/ml - Frasco', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('DIAZ', 'Diazepam', 'Hospital Supplier', 'Sedante', 1, 'Ampolla', '10 mg/2 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('CLON', 'Clonazepam', 'Hospital Supplier', 'Sedante', 1, 'Unidad', '2 mg - Tabletas', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('HALO', 'Haloperidol', 'Hospital Supplier', 'Antipsicótico', 0, 'Ampolla', '5 mg/1 ml - Ampolla', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('LEVE', 'Levetiracetam', 'Hospital Supplier', 'Antiepiléptico', 0, 'Unidad', '500 mg - Tabletas', unixepoch());
INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at)
VALUES ('FENI', 'Fenitoína', 'Hospital Supplier', 'Antiepiléptico', 0, 'Unidad', '100 mg - Cápsulas', unixepoch());
)SQL";

} // namespace

// The view covers a string literal, so it stays valid for the whole run and the caller has nothing
// to free. The text holds many statements and must go to a call that runs a whole script; SQLite's
// prepare functions compile only the first statement they are given. created_at comes from
// unixepoch() when the script runs, so rows carry the time of seeding, not of the build. OR IGNORE
// also skips a row that breaks a NOT NULL, UNIQUE or CHECK rule, without an error, so a mistyped
// new row can simply be absent afterwards: compare the row count after adding one.
std::string_view catalog_seed_script() { return CATALOG_SEED_SCRIPT; }

} // namespace tarvo::maintenance
