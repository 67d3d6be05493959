-- A product setting the new version relies on.
insert into dict_setting (setting_id, setting_value) values ('CUSTOMER_REPORTS', 'ON');
